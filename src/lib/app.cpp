// Start-up: platform services, the built-in configuration on its own thread,
// the shell, and the run loop with its event handler.
#include "lib/app.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "deployment.h"
#include "lib/dispatch.h"
#include "lib/setup.h"
#include "lib/window_state_service.h"
#include "lib/windows.h"
#include "manifest/assets.h"
#include "manifest/config.h"
#include "manifest/icon.h"
#include "manifest/identity.h"
#include "manifest/permissions.h"
#include "platform/async/panic.h"
#include "platform/async/runtime.h"
#include "platform/log.h"
#include "platform/net/http.h"
#include "platform/os/autostart.h"
#include "platform/os/descriptors.h"
#include "platform/os/paths.h"
#include "platform/os/process.h"
#include "platform/os/single_instance.h"
#include "platform/url/url.h"
#include "printing/render.h"
#include "update/relaunch.h"
#include "update/self_update.h"
#include "update/version_check.h"

namespace zavo {
namespace {

constexpr std::size_t kStartupStack = std::size_t{8} << 20;
constexpr int kMallocArenas = 2;

// The built-in configuration is built once on a thread with an 8 MiB stack.
// An exception there ends the process like one on the main thread.
manifest::Bundle build_bundle_with_large_stack() {
    std::optional<manifest::Bundle> bundle;
    auto ran = os::run_with_stack(kStartupStack, "zavo-startup", [&bundle] {
        try {
            bundle = manifest::build_bundle();
        } catch (...) {
            std::fprintf(stderr, "thread 'zavo-startup' panicked: %s\n",
                         async::panic_message(std::current_exception()).c_str());
            std::fflush(stderr);
            async::exit_after_failure();
        }
    });
    if (!ran) async::fatal("unable to create thread with 8MiB stack: " + ran.error());
    return std::move(*bundle);
}

platform::SchemeResponse serve_asset(const std::string& csp, const std::string& path) {
    auto asset = manifest::lookup_asset(path);
    if (!asset) return {404, "text/plain", "Not found", {}};
    platform::SchemeResponse response{200, asset->mime, std::move(asset->body), {}};
    if (asset->is_html) response.headers.emplace_back("Content-Security-Policy", csp);
    return response;
}

// The permission table of the bundle, applied to every page call.
platform::PermissionCheck permission_check(std::vector<manifest::PermissionEntry> table) {
    return
        [table = std::move(table)](const std::string& command, const std::string& label, const std::string& page_url) {
            auto page = url::parse(page_url);
            return page && manifest::permitted(table, command, label, *page);
        };
}

std::vector<std::string> extra_ca_hosts() {
    std::vector<std::string> hosts;
    for (auto origin : {deployment::kCrmOrigin, deployment::kApiOrigin})
        if (auto parsed = url::parse(origin); parsed && parsed->host) hosts.push_back(*parsed->host);
    return hosts;
}

platform::ShellConfig shell_config(const manifest::Bundle& bundle, Dispatcher& dispatcher) {
    platform::ShellConfig config;
    config.scheme = std::string(deployment::kScheme);
    config.local_host = std::string(deployment::kLocalHost);
    config.window_icon_png = std::string(manifest::window_icon_png());
    config.serve = [csp = bundle.csp](const std::string& path) { return serve_asset(csp, path); };
    config.permitted = permission_check(bundle.permissions);
    config.dispatch = [&dispatcher](platform::Call&& call) { return dispatcher.dispatch(std::move(call)); };
    if (auto cache = os::cache_dir(deployment::kIdentifier)) config.cache_dir = cache->string();
    config.extra_ca_path = std::string(deployment::kExtraCaPath);
    if (!config.extra_ca_path.empty()) config.extra_ca_hosts = extra_ca_hosts();
    // A receipt's raster: up to 5,760,000 grey levels.
    config.byte_arrays = {{"finish_receipt", "pixels"}};
    config.process_pools = {{std::string(kReceiptPool), kReceiptProcessBoundKib, kReceiptProcessWindows}};
#ifdef ZAVO_TEST_HOOKS
    // Tests reach the bound without drawing thousands of receipts.
    if (const char* bound = std::getenv("ZAVO_TEST_RECEIPT_PROCESS_KIB"))
        config.process_pools.front().recycle_above_kib = std::strtoull(bound, nullptr, 10);
#endif
    config.byte_senders = [](const std::string& label) { return label.starts_with(printing::kReceiptLabelPrefix); };
    return config;
}

void start_logging() {
    auto dir = os::log_dir(deployment::kIdentifier);
    if (dir)
        log::init(dir.value());
    else
        std::fprintf(stderr, "logging to standard output only: %s\n", dir.error().c_str());
}

}  // namespace

int run() {
    // The check an update makes of a new program: nothing else starts.
    if (update::asks_version_check(os::program_arguments()))
        return update::answer_version_check(manifest::identity().version);
    // Before any thread: what a relaunch passed goes no further.
    update::take_relaunch_environment();
    // Two arenas serve the main thread and the few runtime threads; the
    // toolkit's and the web view's own threads start only after this.
    os::limit_malloc_arenas(kMallocArenas);
    return async::run_main([]() -> int {
        // Before any thread or web process starts, so all of them share it.
        os::raise_descriptor_limit();
        async::Runtime& runtime = async::Runtime::instance();
        // Set once the shell exists; the single-instance guard hands over
        // to it from then on.
        std::atomic<platform::Shell*> running{nullptr};

        // Platform services. The single-instance guard goes first, so a
        // second launch leaves before it touches any file, the log included.
        os::SingleInstance instance(os::socket_path(deployment::kIdentifier));
        auto outcome = instance.acquire(os::program_arguments(), runtime.executor(),
                                        [&running](const std::vector<std::string>&, const std::string&) {
                                            if (platform::Shell* shell = running.load())
                                                shell->post([shell] { show_main(*shell); });
                                        });
        if (outcome == os::SingleInstance::Outcome::HandedOver) return 0;
        start_logging();
        WindowStateService window_state;
        auto login = os::launch_at_login(deployment::kProductName);

        // The built-in configuration, built on its own thread.
        manifest::Bundle bundle = build_bundle_with_large_stack();

        // The application: the shell and the async runtime.
        Dispatcher dispatcher(runtime.executor());
        Application app;
        auto created = platform::create_shell(shell_config(bundle, dispatcher));
        if (!created) async::fatal("failed to start ZAVO CRM: " + created.error());
        platform::Shell& shell = *created.value();
        running.store(&shell);

        // Run until exit.
        int status = shell.run([&](platform::RunEvent event) {
            switch (event) {
                case platform::RunEvent::Ready: {
                    auto setup = run_setup({shell, window_state, dispatcher, *login, runtime.executor()});
                    if (!setup) async::fatal("Failed to setup app: " + setup.error());
                    app = std::move(setup.value());
                    update::report_started();
                    break;
                }
                case platform::RunEvent::Exit:
                    window_state.save_at_exit();
                    instance.release();
                    break;
                case platform::RunEvent::Reopen:
                    shell.post([&shell] { show_main(shell); });
                    break;
            }
        });
        running.store(nullptr);
        bool restart = shell.restart_requested();
        // A transfer in flight (the CRM probe) would hold up the blocking pool's end.
        net::TransferGroup::process()->stop();
        runtime.shutdown();
        // The single-instance socket and lock go first, so the new version
        // becomes the running instance while this process waits for it.
        if (restart) {
            instance.end();
            update::relaunch_after_update();
        }
        log::shutdown();
        return status;
    });
}

}  // namespace zavo
