#pragma once
// Test builds only: renders started through the test control socket, so that
// the end-to-end tests and the benchmarks drive the real receipt window
// without a print job.
#ifdef ZAVO_TEST_HOOKS

#include "platform/async/task.h"
#include "platform/shell.h"
#include "printing/render_state.h"

namespace zavo {

// Actions "render_start" {html, width} -> id, "render_result" {id} -> null
// while it runs, then {ok, width, height, pixels (hex, when asked), ms} or
// {ok: false, error, ms}; "receipt_window" {label} makes a receipt window
// outside any render.
void add_render_test_actions(platform::Shell& shell, printing::RenderState& state,
                             const asio::any_io_executor& executor);

}  // namespace zavo

#endif  // ZAVO_TEST_HOOKS
