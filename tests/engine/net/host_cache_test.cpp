// The host-name cache and resolution rules, with the clock and the resolver replaced.
#include <gtest/gtest.h>

#include <map>

#include "engine/net/async_socket.h"
#include "engine/net/host_cache.h"

using namespace engine;

namespace {

uint32_t fake_now = 0;
uint32_t fake_clock() { return fake_now; }
std::map<std::string, int> asked;
int fake_resolver(const std::string& name, std::string* address) {
    asked[name]++;
    if (name.find("unknown") != std::string::npos) return 1;
    *address = "10.0.0." + std::to_string(name.size());
    return 0;
}

class HostCache : public ::testing::Test {
protected:
    void SetUp() override {
        host_set_clock(fake_clock);
        host_set_resolver(fake_resolver);
        dns_cache_clear();
        asked.clear();
        fake_now = 0xFFFF0000u;  // close to the wrap-around of the tick counter
    }
    void TearDown() override {
        host_set_clock(nullptr);
        host_set_resolver(nullptr);
        dns_cache_clear();
    }
    std::string resolve(const std::string& host, int* rc = nullptr) {
        AsyncSocket s;
        s.host = host;
        s.address_text = "stale";
        int r = sock_resolve(&s);
        if (rc) *rc = r;
        return s.address_text;
    }
};

TEST_F(HostCache, HostTexts) {
    struct Case {
        std::string host, address, asked_name;
        int rc;
    } cases[] = {
        {"", "", "", 0},
        {"192.168.1.20", "192.168.1.20", "", 0},  // used as is, never cached
        {"joe@ftp.example", "10.0.0.11", "ftp.example", 0},
        {"a@b@host.example", "10.0.0.12", "host.example", 0},  // after the last at sign
        {"@lead.example", "10.0.0.13", "@lead.example", 0},    // an at sign first is part of the name
        {"user@10.1.2.3", "10.1.2.3", "", 0},
        {"unknown.invalid", "stale", "unknown.invalid", 1},
        {std::string(254, 'a'), "stale", "", 1},  // no host name is that long; never cut
    };
    for (const auto& c : cases) {
        int rc = -1;
        asked.clear();
        EXPECT_EQ(resolve(c.host, &rc), c.address) << c.host;
        EXPECT_EQ(rc, c.rc) << c.host;
        EXPECT_EQ(asked.size(), c.asked_name.empty() ? 0u : 1u) << c.host;
        if (!c.asked_name.empty()) {
            EXPECT_EQ(asked.count(c.asked_name), 1u) << c.host;
        }
    }
    std::string address;
    EXPECT_EQ(dns_cache_lookup("192.168.1.20", &address), 1);
}

TEST_F(HostCache, HitsIgnoreCaseAndExpireAfterFiveMinutes) {
    resolve("Server.Example");
    EXPECT_EQ(resolve("server.example"), "10.0.0.14");
    EXPECT_EQ(asked["Server.Example"], 1);
    EXPECT_EQ(asked.count("server.example"), 0u);

    fake_now += HOST_CACHE_LIFETIME_MS - 1;  // across the wrap-around of the counter
    std::string address;
    EXPECT_EQ(dns_cache_lookup("SERVER.EXAMPLE", &address), 0);
    fake_now += 1;
    EXPECT_EQ(dns_cache_lookup("server.example", &address), 1);  // expired: the entry is freed
    resolve("server.example");
    EXPECT_EQ(asked["server.example"], 1);
}

TEST_F(HostCache, NinthNameReplacesTheOldestAndFreedEntriesAreReusedFirst) {
    for (int i = 0; i < 8; ++i) {
        dns_cache_insert("host" + std::to_string(i), "10.0.1." + std::to_string(i));
        fake_now += 1000;
    }
    dns_cache_insert("host8", "10.0.1.8");
    std::string address;
    EXPECT_EQ(dns_cache_lookup("host0", &address), 1);
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(dns_cache_lookup("host" + std::to_string(i), &address), 0) << i;

    // host1 expires and is freed by its lookup; the next insert takes its place, not the oldest valid one.
    fake_now += HOST_CACHE_LIFETIME_MS - 6500;
    EXPECT_EQ(dns_cache_lookup("host1", &address), 1);
    dns_cache_insert("host9", "10.0.1.9");
    EXPECT_EQ(dns_cache_lookup("host2", &address), 0);
    EXPECT_EQ(dns_cache_lookup("host9", &address), 0);
    EXPECT_EQ(address, "10.0.1.9");
}

TEST_F(HostCache, LocalhostComesFromTheHostsFile) {
    host_set_resolver(nullptr);
    EXPECT_EQ(resolve("localhost"), "127.0.0.1");
}

}  // namespace
