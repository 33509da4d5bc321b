// A TCP proxy on 127.0.0.1 in front of a Unix socket (the test cluster's), run on threads of
// its own. Silence() makes every connection open at that moment go silent for good: what
// either side sends is taken and thrown away, as by a network path that drops everything
// (the peers' kernels still accept the bytes, so neither TCP nor keepalives notice). New
// connections are forwarded as usual.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SilentProxy {
public:
    SilentProxy() = default;
    ~SilentProxy();
    SilentProxy(const SilentProxy&) = delete;
    SilentProxy& operator=(const SilentProxy&) = delete;

    // Listens on an ephemeral port forwarding to unixPath; false with errno set.
    bool Start(const std::string& unixPath);
    int Port() const { return m_nPort; }
    void Silence() { ++m_nSilenceGeneration; }
    // Bytes thrown away so far: a client's statement sent into the silence shows here.
    long long Swallowed() const { return m_nSwallowed; }

private:
    void Accept();
    void Forward(int client, int server, int generation);

    std::string m_strTarget;
    int m_nListen = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nSilenceGeneration{0};
    std::atomic<long long> m_nSwallowed{0};
    std::thread m_acceptor;
    std::mutex m_mutex; //!< Protects m_vecForwarders
    std::vector<std::thread> m_vecForwarders;
};
