#pragma once
#include <QString>
#include <exception>
#include <string>

// Every failure of the system travels as one of these, carrying the text that
// eventually lands in the activity log unchanged.
class Exception : public std::exception {
  public:
    explicit Exception(QString message) : fMessage(std::move(message)), fUtf8(fMessage.toStdString()) {}
    const QString& message() const noexcept { return fMessage; }
    const char* what() const noexcept override { return fUtf8.c_str(); }

  private:
    QString fMessage;
    std::string fUtf8;
};

// A layer that catches an error adds its bracketed tag over the inner message.
inline Exception wrapError(const QString& tag, const QString& inner) {
    return Exception(tag + QStringLiteral("\r\n") + inner);
}

// The text of any exception, for layers that rethrow with their own context.
inline QString errorText(const std::exception& e) {
    if (auto* own = dynamic_cast<const Exception*>(&e))
        return own->message();
    return QString::fromUtf8(e.what());
}
