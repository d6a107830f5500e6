// Start-up: platform services, the built-in configuration on its own thread,
// the shell, and the run loop with its event handler.
#include "lib/app.h"

#include <pthread.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "deployment.h"
#include "lib/dispatch.h"
#include "lib/setup.h"
#include "lib/windows.h"
#include "lib/window_state_service.h"
#include "manifest/assets.h"
#include "manifest/config.h"
#include "manifest/icon.h"
#include "manifest/permissions.h"
#include "platform/log.h"
#include "platform/panic.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/single_instance.h"
#include "platform/url.h"

namespace zavo {
namespace {

constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

struct StartupJob {
    std::optional<manifest::Bundle> bundle;
};

void* build_bundle_on_thread(void* data) {
    auto* job = static_cast<StartupJob*>(data);
    pthread_setname_np(pthread_self(), "zavo-startup");
    // An exception here ends the process like one on the main thread.
    try {
        job->bundle = manifest::build_bundle();
    } catch (...) {
        std::fprintf(stderr, "thread 'zavo-startup' panicked: %s\n",
                     panic_message(std::current_exception()).c_str());
        std::fflush(stderr);
        std::_Exit(kPanicExitStatus);
    }
    return nullptr;
}

// The built-in configuration is built once on a thread with an 8 MiB stack.
manifest::Bundle build_bundle_with_large_stack() {
    StartupJob job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStartupStack);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, build_bundle_on_thread, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        fatal(fmt::format("unable to create thread with 8MiB stack: {} (os error {})", std::strerror(error), error));
    pthread_join(thread, nullptr);
    return std::move(*job.bundle);
}

platform::SchemeResponse serve_asset(const std::string& csp, const std::string& path) {
    auto asset = manifest::lookup_asset(path);
    if (!asset) return {404, "text/plain", "Not found", {}};
    platform::SchemeResponse response{200, asset->mime, std::move(asset->body), {}};
    if (asset->is_html) response.headers.emplace_back("Content-Security-Policy", csp);
    return response;
}

bool page_may_call(const std::string& command, const std::string& label, const std::string& page_url) {
    auto page = url::parse(page_url);
    return page && manifest::permitted(command, label, *page);
}

std::vector<std::string> extra_ca_hosts() {
    std::vector<std::string> hosts;
    for (auto origin : {deployment::kCrmOrigin, deployment::kApiOrigin})
        if (auto parsed = url::parse(origin); parsed && parsed->host) hosts.push_back(*parsed->host);
    return hosts;
}

platform::ShellConfig shell_config(const manifest::Bundle& bundle) {
    platform::ShellConfig config;
    config.scheme = std::string(deployment::kScheme);
    config.local_host = std::string(deployment::kLocalHost);
    config.window_icon_png = std::string(manifest::window_icon_png());
    config.serve = [csp = bundle.csp](const std::string& path) { return serve_asset(csp, path); };
    config.permitted = page_may_call;
    config.dispatch = dispatch;
    config.extra_ca_path = std::string(deployment::kExtraCaPath);
    if (!config.extra_ca_path.empty()) config.extra_ca_hosts = extra_ca_hosts();
    return config;
}

void start_logging() {
    auto dir = log_dir(deployment::kIdentifier);
    if (dir)
        log::init(dir.value());
    else
        std::fprintf(stderr, "logging to standard output only: %s\n", dir.error().c_str());
}

// The program's arguments, program path first, as the kernel recorded them.
std::vector<std::string> program_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(file, argument, '\0');) arguments.push_back(argument);
    return arguments;
}

// Relaunches the program after an installed update.
[[noreturn]] void relaunch() {
    char self[4096] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        char* arguments[] = {self, nullptr};
        execv(self, arguments);
    }
    fatal(fmt::format("relaunch failed: {}", std::strerror(errno)));
}

}  // namespace

int run() {
    return run_main([]() -> int {
        // 1. Platform services. The single-instance guard goes first, so a
        //    second launch leaves before it touches any file, the log included.
        SingleInstance instance(socket_path(deployment::kIdentifier));
        auto outcome = instance.acquire(program_arguments(), Runtime::instance().executor(),
                                        [](std::vector<std::string>, std::string) { show_main_later(); });
        if (outcome == SingleInstance::Outcome::HandedOver) return 0;
        start_logging();
        WindowStateService window_state;

        // 2-3. The built-in configuration, built on its own thread.
        manifest::Bundle bundle = build_bundle_with_large_stack();

        // 4. The application: the shell and the async runtime.
        auto shell = platform::create_shell(shell_config(bundle));
        if (!shell) fatal("failed to start ZAVO CRM: " + shell.error());

        // 5. Run until exit.
        int status = shell.value()->run([&](platform::RunEvent event) {
            switch (event) {
                case platform::RunEvent::Ready:
                    if (auto setup = run_setup(*shell.value(), window_state); !setup)
                        fatal("Failed to setup app: " + setup.error());
                    break;
                case platform::RunEvent::Exit:
                    window_state.save_at_exit();
                    instance.release();
                    break;
                case platform::RunEvent::Reopen:
                    show_main_later();
                    break;
            }
        });
        bool restart = shell.value()->restart_requested();
        Runtime::instance().shutdown();
        log::shutdown();
        if (restart) relaunch();
        return status;
    });
}

}  // namespace zavo
