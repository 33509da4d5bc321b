/*
 * Relays bytes between TCP clients and a Unix socket. Start() binds the port and starts the
 * acceptor thread, which opens a target connection for each client and gives the pair a forwarder
 * thread of its own. Silence() only raises a counter, which each forwarder compares with the value
 * noted for its connection. The waits in poll end after 50 ms, so the threads see m_bStop and the
 * destructor can join them.
 */
#include "silent_proxy.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

// The acceptor is joined first, so the list of forwarders can't grow while they are joined.
// Forward() doesn't take m_mutex, so joining under the lock can't deadlock. The listening socket
// is closed once nothing polls it.
SilentProxy::~SilentProxy() {
    m_bStop = true;
    if (m_acceptor.joinable()) {
        m_acceptor.join();
    }
    std::lock_guard lock(m_mutex);
    for (std::thread& forwarder : m_vecForwarders) {
        forwarder.join();
    }
    if (m_nListen >= 0) {
        ::close(m_nListen);
    }
}

bool SilentProxy::Start(const std::string& unixPath) {
    m_strTarget = unixPath;
    m_nListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_nListen < 0) {
        return false;
    }
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_nListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_nListen, 16) != 0 ||
        ::getsockname(m_nListen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    m_nPort = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
    return true;
}

void SilentProxy::Accept() {
    while (!m_bStop) {
        pollfd listening{m_nListen, POLLIN, 0};
        if (::poll(&listening, 1, 50) <= 0) {
            continue;
        }
        const int client = ::accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un target{};
        target.sun_family = AF_UNIX;
        std::strncpy(target.sun_path, m_strTarget.c_str(), sizeof target.sun_path - 1);
        if (server < 0 ||
            ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            ::close(client);
            if (server >= 0) {
                ::close(server);
            }
            continue;
        }
        // If Silence() raises 0 to 1, connections that noted 0 stay silent, while later ones note
        // 1 and forward.
        const int generation = m_nSilenceGeneration;
        std::lock_guard lock(m_mutex);
        m_vecForwarders.emplace_back(
            [this, client, server, generation] { Forward(client, server, generation); });
    }
}

void SilentProxy::Forward(int client, int server, int generation) {
    char buffer[16384];
    bool open = true;
    while (open && !m_bStop) {
        pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(ends, 2, 50) <= 0) {
            continue;
        }
        const bool silent = m_nSilenceGeneration != generation;
        for (int i = 0; i < 2 && open; ++i) {
            // Hangups and errors are read too: once no data is left, read returns 0 or less, which
            // ends the loop and closes both sides.
            if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                open = false;
                break;
            }
            if (silent) {
                m_nSwallowed += got;
                continue;
            }
            const int to = i == 0 ? server : client;
            for (ssize_t done = 0; done < got && open;) {
                // write may take just part of the buffer, so the rest is sent from done on.
                const ssize_t sent =
                    ::write(to, buffer + done, static_cast<std::size_t>(got - done));
                open = sent > 0;
                done += sent > 0 ? sent : 0;
            }
        }
    }
    ::close(client);
    ::close(server);
}
