// The widget boundary: Windows-1251 bytes to and from Qt's strings.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace platform {

QString toQt(std::string_view cp1251);
std::string fromQt(const QString& text);  // a character 1251 cannot hold becomes '?'

}  // namespace platform
