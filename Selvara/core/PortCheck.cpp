#include "PortCheck.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "SockAddr.h"
#include "Socket.h"

namespace {

constexpr int kBacklog = 1;

/// Opens a socket of type and binds it to ip and port; 0 or the errno.
int bindFor(comn::Socket& socket, int type, const std::string& ip, int port) {
    const comn::SockAddr address(ip, static_cast<uint16_t>(port));
    if (!address.isValid()) {
        return EINVAL;
    }
    if (!socket.open(type)) {
        return errno;
    }
    // A server takes its port over from connections still waiting to end.
    if (type == SOCK_STREAM) {
        socket.setReuseAddr();
    }
    return socket.bind(address) == 0 ? 0 : errno;
}

}  // namespace

int PortCheck::udp(const std::string& ip, int port) {
    comn::Socket socket;
    const int result = bindFor(socket, SOCK_DGRAM, ip, port);
    socket.close();
    return result;
}

int PortCheck::tcp(int port) {
    comn::Socket socket;
    int result = bindFor(socket, SOCK_STREAM, std::string(), port);
    if (result == 0 && socket.listen(kBacklog) != 0) {
        result = errno;
    }
    socket.close();
    return result;
}
