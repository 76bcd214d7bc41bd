// velmora_demo_service --port N --cert PEM --key PEM --update-response FILE --files DIR
// The loopback HTTPS service of the demonstration: answers the update request at /api with FILE
// and serves the release files of DIR under /files. Prints "ready" once it listens and runs
// until it is interrupted or terminated.
#include <csignal>
#include <cstdio>
#include <map>
#include <string>

#include "support/file_bytes.h"
#include "support/loopback_https_service.h"
#include "support/release_service.h"

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    const char* required[] = {"--port", "--cert", "--key", "--update-response", "--files"};
    for (const char* name : required) {
        if (!options.count(name) || argc != 11) {
            std::fprintf(stderr,
                         "usage: velmora_demo_service --port N --cert PEM --key PEM "
                         "--update-response FILE --files DIR\n");
            return 2;
        }
    }
    // Blocked before the server threads start, so that only sigwait below receives them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    velmora::test::LoopbackHttpsService service(velmora::test::readText(options["--cert"]).value_or(""),
                                                velmora::test::readText(options["--key"]).value_or(""));
    velmora::test::serveRelease(service, options["--update-response"], options["--files"]);
    service.start(std::stoi(options["--port"]));
    if (service.port() <= 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    for (const auto& request : service.requests())
        std::printf("%s %s\n", request.method.c_str(), request.path.c_str());
    return 0;
}
