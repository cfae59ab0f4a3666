// The test name "ipv6-first.test" resolves as a standard Debian machine resolves "localhost": ::1
// first, then 127.0.0.1. This getaddrinfo() takes the C library's place for the whole test program,
// libmosquitto's own lookups included; every other name goes on to the C library.
#include <cstring>
#include <dlfcn.h>
#include <initializer_list>
#include <netdb.h>
#include <sys/socket.h>
#include <utility>

namespace {

using getaddrinfo_fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

getaddrinfo_fn c_library_getaddrinfo() {
    static const auto real = reinterpret_cast<getaddrinfo_fn>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real;
}

} // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    const getaddrinfo_fn real = c_library_getaddrinfo();
    if (node == nullptr || std::strcmp(node, "ipv6-first.test") != 0) {
        return real(node, service, hints, res);
    }
    addrinfo numeric = hints != nullptr ? *hints : addrinfo{};
    numeric.ai_flags |= AI_NUMERICHOST;
    numeric.ai_flags &= ~AI_CANONNAME;
    *res = nullptr;
    addrinfo** tail = res;
    for (const auto& [family, address] : {std::pair{AF_INET6, "::1"}, std::pair{AF_INET, "127.0.0.1"}}) {
        if (numeric.ai_family != AF_UNSPEC && numeric.ai_family != family) {
            continue;
        }
        // Each list the C library makes is freed node by node, so two of them joined are freed as one.
        addrinfo* part = nullptr;
        if (real(address, service, &numeric, &part) == 0) {
            *tail = part;
            while (*tail != nullptr) {
                tail = &(*tail)->ai_next;
            }
        }
    }
    return *res != nullptr ? 0 : EAI_NONAME;
}
