#include "core/Error.h"

namespace wobblefen {

const char* Error::what() const noexcept {
    m_what = description().toStdString();
    return m_what.c_str();
}

QString describeException(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    return QString();
}

} // namespace wobblefen
