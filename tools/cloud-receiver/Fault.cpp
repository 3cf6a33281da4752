/*
 * Turns a JSON fault description into a validated Fault, filling in mode-specific defaults, and
 * writes a Fault back out as JSON. FaultState keeps one current fault behind a mutex. set and
 * clear replace it. take hands each request a copy when the fault targets that endpoint and
 * environment, and counts down a limited fault until it resets to the default Fault.
 */
#include "Fault.h"

#include "Json.h"

#include <algorithm>
#include <charconv>

// Debian builds cpp-httplib as a shared library whose header no longer declares this helper;
// it is the table the server writes reason phrases from.
namespace httplib::detail {
const char* status_message(int status);
}

namespace receiver {

// Turns the HTTP library's own phrase into a string; fromJson and toJson both use it, so a
// reported reason always matches what the server writes.
std::string reasonPhrase(int status) {
    return httplib::detail::status_message(status);
}

namespace {

// The only mode names fromJson accepts; any other value of "mode" is refused after all members are
// read.
const std::vector<std::string> kModes{"all",
                                      "none",
                                      "first",
                                      "distinct",
                                      "extra-ids",
                                      "non-integer",
                                      "numeric-ids",
                                      "missing-id",
                                      "ids",
                                      "missing-registros",
                                      "registros-not-array",
                                      "not-json",
                                      "close-mid-answer",
                                      "trickle",
                                      "delay",
                                      "retry-after",
                                      "status",
                                      "missing-venda",
                                      "numeric-venda"};

// Accepts a number or a string whose whole text is a decimal integer: "7" and 7 pass, while "1.5",
// "1e3" and " 7" fail because from_chars stops early or reads nothing. Values outside int also
// fail.
bool toInt(const json::Value& v, int& out) {
    if (v.kind != json::Value::Kind::Number && v.kind != json::Value::Kind::String)
        return false;
    const char* begin = v.text.data();
    const char* end = begin + v.text.size();
    auto [ptr, ec] = std::from_chars(begin, end, out);
    return ec == std::errc() && ptr == end;
}

// Numbers are kept as their source text, so [12, "a"] gives {"12", "a"}; the list is cleared
// first, so a repeated member replaces the earlier list.
bool toStringList(const json::Value& v, std::vector<std::string>& out) {
    if (!v.isArray())
        return false;
    out.clear();
    for (const auto& item : v.items) {
        if (item.kind != json::Value::Kind::String && item.kind != json::Value::Kind::Number)
            return false;
        out.push_back(item.text);
    }
    return true;
}

std::string stringList(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i)
            out += ',';
        out += json::quote(list[i]);
    }
    return out + "]";
}

} // namespace

// Members are applied in order, so a repeated member overrides the earlier one; the first unknown
// or invalid member ends parsing with an error naming it. Checks that depend on several members,
// such as mode against status or delay_ms, run only after the loop.
std::optional<Fault> Fault::fromJson(std::string_view text, std::string& error) {
    auto parsed = json::parse(text, error);
    if (!parsed)
        return std::nullopt;
    if (!parsed->isObject()) {
        error = "a fault is a JSON object";
        return std::nullopt;
    }
    Fault f;
    bool modeGiven = false;
    std::optional<std::string> reason;
    for (const auto& [key, v] : parsed->members) {
        bool ok = true;
        if (key == "mode") {
            ok = v.isString();
            f.mode = v.text;
            modeGiven = true;
            // "first:N" is the short form of {"mode":"first","n":N}.
            if (ok && f.mode.rfind("first:", 0) == 0) {
                json::Value count;
                count.kind = json::Value::Kind::String;
                // substr(6) takes what follows the six characters of "first:", so "first:3" leaves
                // n at 3 once toInt accepts it; the mode becomes plain "first" so the kModes check
                // passes.
                count.text = f.mode.substr(6);
                f.mode = "first";
                ok = toInt(count, f.n);
            }
        } else if (key == "n") {
            ok = toInt(v, f.n) && f.n >= 0;
        } else if (key == "status") {
            int status = 0;
            // Only three-digit codes are taken, 100 to 999.
            ok = toInt(v, status) && status >= 100 && status <= 999;
            f.status = status;
        } else if (key == "reason") {
            ok = v.isString();
            reason = v.text;
        } else if (key == "body") {
            ok = v.isString();
            f.body = v.text;
        } else if (key == "ids") {
            ok = toStringList(v, f.ids);
        } else if (key == "extra_ids") {
            ok = toStringList(v, f.extraIds);
        } else if (key == "extra_count") {
            ok = toInt(v, f.extraCount) && f.extraCount >= 0;
        } else if (key == "pad_to") {
            // Read as int and checked non-negative before the cast, so a negative value cannot
            // wrap to a huge size.
            int pad = 0;
            ok = toInt(v, pad) && pad >= 0;
            f.padTo = static_cast<std::size_t>(pad);
        } else if (key == "delay_ms") {
            ok = toInt(v, f.delayMs) && f.delayMs >= 0;
        } else if (key == "retry_after") {
            ok = v.kind == json::Value::Kind::String || v.kind == json::Value::Kind::Number;
            f.retryAfter = v.text;
        } else if (key == "times") {
            ok = toInt(v, f.times) && f.times >= 1;
        } else if (key == "endpoint") {
            ok = v.isString();
            f.endpoint = v.text;
        } else if (key == "environment") {
            ok = v.isString() && (v.text == "v2" || v.text == "dev" || v.text.empty());
            f.environment = v.text;
        } else {
            error = "unknown fault member " + json::quote(key);
            return std::nullopt;
        }
        if (!ok) {
            error = "invalid value for fault member " + json::quote(key);
            return std::nullopt;
        }
    }
    // A bare {"status":503} means mode "status"; with an explicit mode the status is kept
    // alongside it.
    if (!modeGiven && f.status)
        f.mode = "status";
    if (std::find(kModes.begin(), kModes.end(), f.mode) == kModes.end()) {
        error = "unknown fault mode " + json::quote(f.mode);
        return std::nullopt;
    }
    if (f.mode == "status" && !f.status) {
        error = "mode \"status\" needs \"status\"";
        return std::nullopt;
    }
    if (f.mode == "delay" && f.delayMs <= 0) {
        error = "mode \"delay\" needs \"delay_ms\"";
        return std::nullopt;
    }
    // A trickle sends one byte of its answer every delay_ms.
    if (f.mode == "trickle" && f.delayMs <= 0)
        f.delayMs = 500;
    // Without its own values, a retry-after fault answers 429 with Retry-After 30.
    if (f.mode == "retry-after") {
        if (!f.status)
            f.status = 429;
        if (f.retryAfter.empty())
            f.retryAfter = "30";
    }
    // The HTTP library writes its own reason phrase for each status; a different one cannot be
    // sent, so asking for it is an error rather than a silent substitution.
    if (reason) {
        // Runs after the retry-after default, so mode "retry-after" with the 429 phrase as reason
        // passes even without "status".
        const std::string phrase = f.status ? reasonPhrase(*f.status) : std::string();
        if (!f.status || *reason != phrase) {
            error = "reason " + json::quote(*reason) + " cannot be sent; the reason phrase of status " +
                    (f.status ? std::to_string(*f.status) + " is " + json::quote(phrase)
                              : std::string("is chosen by \"status\""));
            return std::nullopt;
        }
    }
    return f;
}

std::string Fault::toJson() const {
    // Members appear only when they are set or belong to the mode, and the reason is always the
    // library phrase for the status, which fromJson accepts again.
    std::string out = "{\"mode\":" + json::quote(mode);
    if (mode == "first")
        out += ",\"n\":" + std::to_string(n);
    if (status) {
        out += ",\"status\":" + std::to_string(*status);
        out += ",\"reason\":" + json::quote(reasonPhrase(*status));
    }
    if (body)
        out += ",\"body\":" + json::quote(*body);
    if (mode == "ids")
        out += ",\"ids\":" + stringList(ids);
    if (mode == "extra-ids")
        out += ",\"extra_ids\":" + stringList(extraIds);
    if (mode == "extra-ids" && extraCount)
        out += ",\"extra_count\":" + std::to_string(extraCount);
    if (padTo)
        out += ",\"pad_to\":" + std::to_string(padTo);
    if (delayMs)
        out += ",\"delay_ms\":" + std::to_string(delayMs);
    if (!retryAfter.empty())
        out += ",\"retry_after\":" + json::quote(retryAfter);
    // A times of -1 means unlimited and is left out.
    if (times >= 0)
        out += ",\"times\":" + std::to_string(times);
    if (!endpoint.empty())
        out += ",\"endpoint\":" + json::quote(endpoint);
    if (!environment.empty())
        out += ",\"environment\":" + json::quote(environment);
    return out + "}";
}

// Endpoint, environment and times are not consulted, so a mode "all" fault with only those set
// counts as normal and take never counts it down.
bool Fault::isNormal() const {
    return mode == "all" && !status && !body && delayMs == 0 && retryAfter.empty() && padTo == 0;
}

void FaultState::set(Fault fault) {
    std::lock_guard lock(mutex_);
    current_ = std::move(fault);
}

void FaultState::clear() {
    set(Fault{});
}

// Requests to another endpoint or environment get the default Fault and do not use up a limited
// fault.
Fault FaultState::take(const std::string& endpoint, const std::string& environment) {
    std::lock_guard lock(mutex_);
    if (current_.isNormal())
        return Fault{};
    if (!current_.endpoint.empty() && current_.endpoint != endpoint)
        return Fault{};
    if (!current_.environment.empty() && current_.environment != environment)
        return Fault{};
    // The copy is made before the count drops, so with times 2 the first request sees times 2, the
    // second ends the fault and the third gets the default.
    Fault applied = current_;
    if (current_.times > 0 && --current_.times == 0)
        current_ = Fault{};
    return applied;
}

std::string FaultState::toJson() {
    // The lock keeps a concurrent set from being read halfway.
    std::lock_guard lock(mutex_);
    return current_.toJson();
}

} // namespace receiver
