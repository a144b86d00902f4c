#include "server/base/ServerThread.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <utility>

namespace wobblefen::server {

namespace {

void* runBody(void* argument) {
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return nullptr;
}

} // namespace

QString ThreadStartError::description() const {
    return QStringLiteral("the system would not start a thread (%1)")
        .arg(QString::fromLocal8Bit(std::strerror(m_code)));
}

ServerThread::ServerThread(const char* name, std::size_t stackBytes, std::function<void()> body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    auto* argument = new std::function<void()>(std::move(body));
    const int code = pthread_create(&m_thread, &attributes, &runBody, argument);
    pthread_attr_destroy(&attributes);
    if (code != 0) {
        delete argument;
        throw ThreadStartError(code);
    }
    m_joinable = true;
    pthread_setname_np(m_thread, QByteArray(name).left(15).constData());
}

ServerThread::~ServerThread() {
    if (m_joinable)
        join();
}

ServerThread::ServerThread(ServerThread&& other) noexcept
    : m_thread(other.m_thread), m_joinable(std::exchange(other.m_joinable, false)) {}

ServerThread& ServerThread::operator=(ServerThread&& other) noexcept {
    if (this != &other) {
        if (m_joinable)
            join();
        m_thread = other.m_thread;
        m_joinable = std::exchange(other.m_joinable, false);
    }
    return *this;
}

void ServerThread::keepOpenSslThroughExit() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

void ServerThread::join() {
    if (std::exchange(m_joinable, false))
        pthread_join(m_thread, nullptr);
}

void ServerThread::detach() {
    if (std::exchange(m_joinable, false))
        pthread_detach(m_thread);
}

} // namespace wobblefen::server
