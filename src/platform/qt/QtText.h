#pragma once
#include <QString>

#include <string>

namespace gw::qt {

// The forms keep UTF-8 text; Qt keeps QString.
inline QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string ss(const QString& s) { return s.toUtf8().toStdString(); }

} // namespace gw::qt
