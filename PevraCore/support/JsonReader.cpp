#include "support/JsonReader.h"

#include <cstring>
#include <vector>

#include <simdjson.h>

namespace pevra {

namespace {

/// Whether the text may hold the whole number -0: nlohmann keeps it as a signed integer, simdjson
/// gives it no sign to tell it from 0. A string with "-0" in it also says yes; that text only reads
/// slower.
bool mayHoldNegativeZero(std::string_view text) {
    for (size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
        const char next = at + 2 < text.size() ? text[at + 2] : ' ';
        if (next != '.' && next != 'e' && next != 'E') return true;
    }
    return false;
}

/// nlohmann's own reading: a whole number that fits is unsigned unless negative.
JSONValue convert(simdjson::dom::element e) {
    using Type = simdjson::dom::element_type;
    switch (e.type()) {
    case Type::OBJECT: {
        JSONValue object = JSONValue::object();
        auto& members = object.get_ref<JSONValue::object_t&>();
        // A repeated key keeps its last value, as nlohmann's parser does.
        const simdjson::dom::object source = e.get_object().value_unsafe();
        for (auto field : source)
            members.insert_or_assign(std::string(field.key), convert(field.value));
        return object;
    }
    case Type::ARRAY: {
        JSONValue array = JSONValue::array();
        auto& items = array.get_ref<JSONValue::array_t&>();
        const simdjson::dom::array source = e.get_array().value_unsafe();
        items.reserve(source.size());
        for (auto item : source) items.push_back(convert(item));
        return array;
    }
    case Type::INT64: {
        const int64_t v = e.get_int64().value_unsafe();
        return v < 0 ? JSONValue(v) : JSONValue(static_cast<uint64_t>(v));
    }
    case Type::UINT64: return JSONValue(e.get_uint64().value_unsafe());
    case Type::DOUBLE: return JSONValue(e.get_double().value_unsafe());
    case Type::STRING: return JSONValue(std::string(e.get_string().value_unsafe()));
    case Type::BOOL: return JSONValue(e.get_bool().value_unsafe());
    case Type::NULL_VALUE: break;
    }
    return JSONValue(nullptr);
}

}  // namespace

struct JsonReader::State {
    simdjson::dom::parser parser;
    // The text copied with the padding simdjson reads past its end.
    std::vector<char> padded;
    std::string aside;  // the member set aside when nlohmann read the text
    bool depthLimited = false;  // the parser refuses what nests deeper than JsonDepth::limit
};

JsonReader::JsonReader() : state_(std::make_unique<State>()) {
    // simdjson then refuses what nests deeper than Json::parse reads, and nlohmann decides it: no
    // separate pass over the text for its depth. The room grows with the texts.
    state_->depthLimited = state_->parser.allocate(4096, JsonDepth::limit) == simdjson::SUCCESS;
}
JsonReader::~JsonReader() = default;

std::optional<JSONValue> JsonReader::parse(std::string_view text) {
    std::optional<std::string_view> unused;
    return parse(text, {}, unused);
}

std::optional<JSONValue> JsonReader::parse(std::string_view text, std::string_view aside,
                                           std::optional<std::string_view>& asideText) {
    asideText.reset();
    if (!state_->depthLimited && JsonDepth::tooDeep(text)) return std::nullopt;
    auto& padded = state_->padded;
    if (padded.size() < text.size() + simdjson::SIMDJSON_PADDING) padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(padded.data(), text.data(), text.size());
    simdjson::dom::element root;
    if (mayHoldNegativeZero(text) || state_->parser.parse(padded.data(), text.size(), false).get(root) != simdjson::SUCCESS) {
        // simdjson is stricter at the edges (a byte order mark, numbers past 64 bits, deep nesting):
        // nlohmann decides.
        auto value = Json::parse(text);
        if (value && !aside.empty() && value->is_object()) {
            if (auto it = value->find(aside); it != value->end()) {
                if (it->is_string()) asideText = state_->aside = it->get_ref<const std::string&>();
                value->erase(it);
            }
        }
        return value;
    }
    if (aside.empty() || root.type() != simdjson::dom::element_type::OBJECT) return convert(root);
    JSONValue object = JSONValue::object();
    auto& members = object.get_ref<JSONValue::object_t&>();
    const simdjson::dom::object fields = root.get_object().value_unsafe();
    for (auto field : fields) {
        if (field.key == aside) {
            std::string_view s;
            if (field.value.get_string().get(s) == simdjson::SUCCESS)
                asideText.emplace(s);
            else
                asideText.reset();
            continue;
        }
        members.insert_or_assign(std::string(field.key), convert(field.value));
    }
    return object;
}

}  // namespace pevra
