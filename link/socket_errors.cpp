#include "link/socket_errors.h"

#include <cerrno>

#ifndef _WIN32
#include <netdb.h>
#endif

namespace ksx {

#ifdef _WIN32
int WsaCodeFromSystem(int systemError) { return systemError; }
#else
int WsaCodeFromSystem(int systemError) { return WsaCodeFromErrno(systemError); }

int WsaCodeFromErrno(int error) {
    switch (error) {
        case 0: return 0;
        case EINTR: return WSAEINTR;
        case EACCES: return WSAEACCES;
        case EFAULT: return WSAEFAULT;
        case EINVAL: return WSAEINVAL;
        case EMFILE:
        case ENFILE: return WSAEMFILE;
        // EAGAIN has the same value on Linux, so this row covers both; a label of its own would be
        // a duplicate case.
        case EWOULDBLOCK: return WSAEWOULDBLOCK;
        case EINPROGRESS: return WSAEINPROGRESS;
        case ENOTSOCK: return WSAENOTSOCK;
        case EMSGSIZE: return WSAEMSGSIZE;
        case EPROTOTYPE: return WSAEPROTOTYPE;
        case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
        case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
        case EADDRINUSE: return WSAEADDRINUSE;
        case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
        case ENETDOWN: return WSAENETDOWN;
        case ENETUNREACH: return WSAENETUNREACH;
        case ENOBUFS:
        case ENOMEM: return WSAENOBUFS;
        case ECONNREFUSED: return WSAECONNREFUSED;
        case EHOSTUNREACH: return WSAEHOSTUNREACH;
        default: return error;
    }
}

int WsaCodeFromResolver(int eaiCode, int systemErrno) {
    switch (eaiCode) {
        case 0: return 0;
        case EAI_NONAME: return WSAHOST_NOT_FOUND;
        case EAI_AGAIN: return WSATRY_AGAIN;
        case EAI_FAIL: return WSANO_RECOVERY;
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
            return WSANO_DATA;
        case EAI_MEMORY: return WSAENOBUFS;
        case EAI_FAMILY: return WSAEAFNOSUPPORT;
        case EAI_SOCKTYPE: return WSAESOCKTNOSUPPORT;
        case EAI_SYSTEM: return WsaCodeFromErrno(systemErrno);
        default: return WSANO_RECOVERY;
    }
}

#endif

// A non-empty suffix brings its own leading space, so it can be appended as is; it views a literal
// and needs no owner.
std::string_view SocketErrorSuffix(int wsaCode) {
    switch (wsaCode) {
        case WSAEINTR: return " (INTR)";
        case WSAEMFILE: return " (WSAEMFILE)";
        case WSAEINPROGRESS: return " (INPROGRESS)";
        case WSAEPROTOTYPE: return " (WSAEPROTOTYPE)";
        case WSAEPROTONOSUPPORT: return " (WSAEPROTONOSUPPORT)";
        case WSAESOCKTNOSUPPORT: return " (WSAESOCKTNOSUPPORT)";
        case WSAEAFNOSUPPORT: return " (WSAEAFNOSUPPORT)";
        case WSAENETDOWN: return " (NETDOWN)";
        case WSAENOBUFS: return " (WSAENOBUFS)";
        case WSANOTINITIALISED: return " (NOTINITIALISED)";
        case WSAHOST_NOT_FOUND: return " (HOST_NOT_FOUND)";
        case WSATRY_AGAIN: return " (TRY_AGAIN)";
        case WSANO_RECOVERY: return " (NO_RECOVERY)";
        case WSANO_DATA: return " (NO_DATA)";
        default: return {};
    }
}

}  // namespace ksx
