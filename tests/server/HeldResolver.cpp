// A resolver preloaded into the server binary (LD_PRELOAD) that is slow, holds, fails or answers
// names as a test says:
// - WOBBLEFEN_HELD_NAME: its lookups wait WOBBLEFEN_HELD_MS milliseconds before the system's
//   resolver answers them, the first WOBBLEFEN_HELD_LOOKUPS of them (unset: every one);
// - WOBBLEFEN_RESOLVER_RULES: "name=wait[=answer];…", where wait is milliseconds or a range
//   "min-max" drawn from on each lookup, and answer is "fail" (the name does not exist) or the
//   name's addresses in order, comma-separated ("127.0.0.2,127.0.0.1"); without one, the system
//   answers;
// - WOBBLEFEN_RESOLVER_LOG: a file each lookup appends its name to, one a line, as it starts, and
//   "-" and its name as it ends: the lines' order is the order of those events, so a reader sees how
//   many lookups of a name were under way at once.
// Other names are looked up as usual.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

using Getaddrinfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

std::atomic<int> g_lookups = 0;

void sleepMs(long ms) {
    timespec left{ms / 1000, ms % 1000 * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void hold(const char* node) {
    const char* name = std::getenv("WOBBLEFEN_HELD_NAME");
    if (!node || !name || std::strcmp(node, name) != 0)
        return;
    const int lookup = g_lookups++;
    const char* held = std::getenv("WOBBLEFEN_HELD_LOOKUPS");
    if (held && lookup >= std::atoi(held))
        return;
    const char* heldMs = std::getenv("WOBBLEFEN_HELD_MS");
    sleepMs(heldMs ? std::atol(heldMs) : 40000);
}

void logLookup(const char* node, bool ended) {
    const char* path = std::getenv("WOBBLEFEN_RESOLVER_LOG");
    if (!path || !node)
        return;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string line = (ended ? "-" : "") + std::string(node) + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

struct Rule {
    long minMs = 0;
    long maxMs = 0;
    bool fails = false;
    // Empty: the system answers.
    std::vector<std::string> addresses;
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

bool ruleFor(const char* node, Rule& rule) {
    const char* rules = std::getenv("WOBBLEFEN_RESOLVER_RULES");
    if (!rules || !node)
        return false;
    for (const std::string& entry : split(rules, ';')) {
        const std::vector<std::string> fields = split(entry, '=');
        if (fields.size() < 2 || fields[0] != node)
            continue;
        const std::vector<std::string> range = split(fields[1], '-');
        rule.minMs = std::atol(range[0].c_str());
        rule.maxMs = range.size() > 1 ? std::atol(range[1].c_str()) : rule.minMs;
        if (fields.size() > 2 && fields[2] == "fail")
            rule.fails = true;
        else if (fields.size() > 2)
            rule.addresses = split(fields[2], ',');
        return true;
    }
    return false;
}

// Allocated as glibc allocates its own, so that its freeaddrinfo frees them.
addrinfo* answerOf(const std::vector<std::string>& addresses, const char* service, const addrinfo* hints) {
    const int port = service ? std::atoi(service) : 0;
    addrinfo* first = nullptr;
    addrinfo** next = &first;
    for (const std::string& text : addresses) {
        auto* info = static_cast<addrinfo*>(std::calloc(1, sizeof(addrinfo) + sizeof(sockaddr_in6)));
        auto* address = reinterpret_cast<sockaddr*>(info + 1);
        auto* in4 = reinterpret_cast<sockaddr_in*>(address);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(address);
        if (::inet_pton(AF_INET, text.c_str(), &in4->sin_addr) == 1) {
            in4->sin_family = AF_INET;
            in4->sin_port = htons(uint16_t(port));
            info->ai_addrlen = sizeof(sockaddr_in);
        } else if (::inet_pton(AF_INET6, text.c_str(), &in6->sin6_addr) == 1) {
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(uint16_t(port));
            info->ai_addrlen = sizeof(sockaddr_in6);
        } else {
            std::free(info);
            continue;
        }
        info->ai_family = address->sa_family;
        info->ai_socktype = hints && hints->ai_socktype ? hints->ai_socktype : SOCK_STREAM;
        info->ai_protocol = IPPROTO_TCP;
        info->ai_addr = address;
        *next = info;
        next = &info->ai_next;
    }
    return first;
}

int lookUp(const char* node, const char* service, const addrinfo* hints, addrinfo** results) {
    static const auto system = reinterpret_cast<Getaddrinfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
    hold(node);
    Rule rule;
    if (!ruleFor(node, rule))
        return system(node, service, hints, results);
    thread_local std::minstd_rand dice{std::random_device{}()};
    sleepMs(rule.minMs + (rule.maxMs > rule.minMs ? long(dice() % (rule.maxMs - rule.minMs + 1)) : 0));
    if (rule.fails)
        return EAI_NONAME;
    if (rule.addresses.empty())
        return system(node, service, hints, results);
    *results = answerOf(rule.addresses, service, hints);
    return *results ? 0 : EAI_NONAME;
}

} // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** results) {
    logLookup(node, false);
    const int code = lookUp(node, service, hints, results);
    logLookup(node, true);
    return code;
}
