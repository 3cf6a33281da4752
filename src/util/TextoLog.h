#pragma once
#include <QString>

// Text from outside (an id in the service's answer, a configured address) on its way into a log
// line, a message or the diagnostic's output.
namespace TextoLog {

// The longest an outside id is shown, in characters after escaping.
inline constexpr qsizetype LIMITE_ID = 200;

// An id as one bounded piece of a line: the backslash and control characters escaped (\n \r
// \t, others \xNN; the Unicode line and paragraph separators \u2028 \u2029), so no id can
// start a line of its own or reach the terminal as a command, and cut at LIMITE_ID characters
// with "..." after it.
QString id(const QString& AId);

// The text with the user-info part of every address in it (user:password@ after "scheme://",
// up to the last '@' of the address's authority) shown as ***.
QString semCredenciais(const QString& ATexto);

} // namespace TextoLog
