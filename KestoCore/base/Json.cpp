#include "KestoCore/base/Json.h"

#include <cmath>

namespace kesto {

namespace {
struct TooDeep {};
struct NotFinite {};

// The document builder of nlohmann-json with a nesting limit and no
// infinite numbers. A SAX handler rather than the parser's callback: the
// callback form searches the enclosing array for discarded values after
// every object, which makes a list of n objects cost n² (a recipe file
// with a curve of 300,000 points took a minute to read).
class GuardedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;

public:
    GuardedBuilder(Json& result, int maxDepth) : Base(result, true), maxDepth_(maxDepth) {}

    bool start_object(std::size_t count) {
        enter();
        return Base::start_object(count);
    }
    bool end_object() {
        --depth_;
        return Base::end_object();
    }
    bool start_array(std::size_t count) {
        enter();
        return Base::start_array(count);
    }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }
    bool null() { return value(), Base::null(); }
    bool boolean(bool v) { return value(), Base::boolean(v); }
    bool number_integer(Json::number_integer_t v) { return value(), Base::number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return value(), Base::number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& text) {
        value();
        if (!std::isfinite(v)) throw NotFinite{};
        return Base::number_float(v, text);
    }
    bool string(Json::string_t& v) { return value(), Base::string(v); }
    bool binary(Json::binary_t& v) { return value(), Base::binary(v); }

private:
    // As the parser's callback counted: the containers open around a value.
    void enter() {
        value();
        ++depth_;
    }
    void value() const {
        if (depth_ > maxDepth_) throw TooDeep{};
    }
    int depth_ = 0;
    int maxDepth_;
};

} // namespace

std::optional<Json> parseJson(std::string_view text, int maxDepth) {
    try {
        Json result;
        GuardedBuilder builder(result, maxDepth);
        if (!Json::sax_parse(text.begin(), text.end(), &builder) || builder.is_errored()) return std::nullopt;
        return result;
    } catch (const TooDeep&) {
    } catch (const NotFinite&) {
    } catch (const Json::exception&) {
    }
    return std::nullopt;
}

std::optional<double> finiteNumber(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    double v = value.get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

} // namespace kesto
