/*
 * Creates chat messages and converts them to and from the transcript's JSON. Encoding appends each
 * object key by key, which fixes the key order, and leaves string values to Json::dump. Decoding
 * parses the whole text, checks each object and gives up at the first one that breaks a rule. The
 * fields `streaming`, `started` and `retry` are not written, so a decoded message has their
 * defaults.
 */
#include "chat/ChatMessage.h"

#include "support/Json.h"

#include <QString>
#include <QTextBoundaryFinder>
#include <QUuid>

namespace pevra {

std::string ChatMessage::newID() {
    // QUuid prints lower-case digits; ids are kept in upper case, and decodeMessage converts what
    // it reads in the same way, so they compare equal as strings.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

ChatMessage ChatMessage::make(Kind kind, std::string text) {
    ChatMessage m;
    m.id = newID();
    m.kind = kind;
    m.text = std::move(text);
    return m;
}

// These names are stored in transcripts and kindFromRaw matches against them, so renaming one
// makes existing files with that kind fail to decode.
std::string ChatMessage::rawValue(Kind kind) {
    switch (kind) {
    case Kind::user: return "user";
    case Kind::assistant: return "assistant";
    case Kind::tool: return "tool";
    case Kind::info: return "info";
    case Kind::error: return "error";
    }
    return "info";
}

std::optional<ChatMessage::Kind> ChatMessage::kindFromRaw(std::string_view raw) {
    // A new Kind must be added to this list too, or messages of that kind would be written but not
    // read back.
    for (auto k : {Kind::user, Kind::assistant, Kind::tool, Kind::info, Kind::error})
        if (rawValue(k) == raw) return k;
    return std::nullopt;
}

namespace TranscriptCodec {
namespace {

// The key goes out without escaping and so must be a plain literal; Json::dump quotes and escapes
// the value.
void put(std::string& out, const char* key, const std::string& value) {
    out += '"';
    out += key;
    out += "\":";
    out += Json::dump(JSONValue(value));
}

void putAttachment(std::string& out, const ChatAttached& a) {
    out += '{';
    put(out, "kind", a.kind);
    out += ',';
    put(out, "title", a.title);
    out += ',';
    put(out, "subtitle", a.subtitle);
    out += ",\"number\":" + std::to_string(a.number) + ',';
    put(out, "path", a.path);
    out += '}';
}

void encodeInto(std::string& out, const ChatMessage& m) {
    out += '{';
    put(out, "id", m.id);
    out += ',';
    put(out, "kind", ChatMessage::rawValue(m.kind));
    out += ',';
    put(out, "text", m.text);
    out += ',';
    put(out, "toolName", m.toolName);
    out += ',';
    put(out, "toolInput", m.toolInput);
    out += ',';
    // Only the written copy is shortened; the message in memory keeps its full result.
    put(out, "toolResult", prefixGraphemes(m.toolResult, toolResultLimit));
    out += m.toolError ? ",\"toolError\":true," : ",\"toolError\":false,";
    put(out, "toolID", m.toolID);
    // A count of zero is left out and comes back as the field's default. `shown` is left out only
    // when absent, so an empty string survives a round trip.
    if (m.imageCount >= 1) out += ",\"imageCount\":" + std::to_string(m.imageCount);
    if (m.shown) {
        out += ',';
        put(out, "shown", *m.shown);
    }
    out += ",\"attachments\":[";
    for (size_t i = 0; i < m.attachments.size(); ++i) {
        if (i) out += ',';
        putAttachment(out, m.attachments[i]);
    }
    out += "]}";
}

bool validUUID(const std::string& s) {
    // 36 characters is the hyphenated form without braces; QUuid would also accept the braced one.
    // Malformed text of that length comes back as a null UUID and is refused below.
    if (s.size() != 36) return false;
    return !QUuid::fromString(QString::fromStdString(s)).isNull();
}

// A present, non-null key must have the given type; false fails the file.
template <typename Check>
bool optionalKey(const JSONValue& obj, const char* key, Check ok, const JSONValue** found) {
    *found = nullptr;
    auto it = obj.find(key);
    // An absent key and a null both succeed with `found` left null, so the caller keeps its
    // default.
    if (it == obj.end() || it->is_null()) return true;
    if (!ok(*it)) return false;
    *found = &*it;
    return true;
}

bool readString(const JSONValue& obj, const char* key, std::string& into) {
    const JSONValue* v;
    if (!optionalKey(obj, key, [](const JSONValue& j) { return j.is_string(); }, &v)) return false;
    if (v) into = v->get<std::string>();
    return true;
}

bool isInt(const JSONValue& j) { return j.is_number_integer() || j.is_number_unsigned(); }

// Unlike a message's optional keys, all five attachment keys must be present with the right type;
// a null fails as well.
std::optional<ChatAttached> decodeAttachment(const JSONValue& a) {
    if (!a.is_object()) return std::nullopt;
    ChatAttached out;
    for (auto [key, field] : {std::pair{"kind", &out.kind}, {"title", &out.title}, {"subtitle", &out.subtitle}, {"path", &out.path}}) {
        auto it = a.find(key);
        if (it == a.end() || !it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    auto n = a.find("number");
    if (n == a.end() || !isInt(*n)) return std::nullopt;
    out.number = n->get<int64_t>();
    return out;
}

std::optional<ChatMessage> decodeMessage(const JSONValue& obj) {
    if (!obj.is_object()) return std::nullopt;
    ChatMessage m;
    auto id = obj.find("id");
    auto kind = obj.find("kind");
    auto text = obj.find("text");
    if (id == obj.end() || !id->is_string() || !validUUID(id->get<std::string>())) return std::nullopt;
    if (kind == obj.end() || !kind->is_string()) return std::nullopt;
    if (text == obj.end() || !text->is_string()) return std::nullopt;
    auto k = ChatMessage::kindFromRaw(kind->get<std::string>());
    if (!k) return std::nullopt;
    m.id = QString::fromStdString(id->get<std::string>()).toUpper().toStdString();
    m.kind = *k;
    m.text = text->get<std::string>();
    if (!readString(obj, "toolName", m.toolName) || !readString(obj, "toolInput", m.toolInput) ||
        !readString(obj, "toolResult", m.toolResult) || !readString(obj, "toolID", m.toolID))
        return std::nullopt;
    const JSONValue* v;
    if (!optionalKey(obj, "toolError", [](const JSONValue& j) { return j.is_boolean(); }, &v)) return std::nullopt;
    if (v) m.toolError = v->get<bool>();
    if (!optionalKey(obj, "imageCount", isInt, &v)) return std::nullopt;
    if (v) {
        m.imageCount = v->get<int64_t>();
    } else if (auto data = obj.find("imageData"); data != obj.end()) {
        m.imageCount = data->is_array() ? int64_t(data->size()) : 0;
    }
    if (!optionalKey(obj, "shown", [](const JSONValue& j) { return j.is_string(); }, &v)) return std::nullopt;
    if (v) m.shown = v->get<std::string>();
    if (!optionalKey(obj, "attachments", [](const JSONValue& j) { return j.is_array(); }, &v)) return std::nullopt;
    if (v) {
        for (const auto& a : *v) {
            auto att = decodeAttachment(a);
            // One bad attachment rejects its message, and through decode the whole transcript.
            if (!att) return std::nullopt;
            m.attachments.push_back(std::move(*att));
        }
    }
    return m;
}

}  // namespace

std::string prefixGraphemes(const std::string& text, int limit) {
    // Graphemes never outnumber code points: a short text needs no walk.
    size_t points = 0;
    // Skips UTF-8 continuation bytes, which have the form 10xxxxxx, so a two-byte "é" counts once.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++points;
    if (points <= size_t(limit)) return text;
    const QString s = QString::fromStdString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    int count = 0;
    qsizetype end = 0;
    // Each step moves past one whole cluster, so a letter and its combining mark stay together.
    // With limit 2, "e", a combining accent, "x" and "y" have boundaries at 2 and 3, and the first
    // three UTF-16 units are kept.
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        // The text has more code points than the limit but no more clusters than it, so nothing is
        // cut.
        if (next < 0) return text;
        end = next;
        ++count;
    }
    if (end >= s.size()) return text;
    return s.left(end).toStdString();
}

std::string encode(const ChatMessage& message) {
    std::string out;
    encodeInto(out, message);
    return out;
}

std::string encode(const std::vector<ChatMessage>& messages) {
    std::string out = "[";
    for (size_t i = 0; i < messages.size(); ++i) {
        if (i) out += ',';
        encodeInto(out, messages[i]);
    }
    out += ']';
    return out;
}

// An empty array gives an empty list, while unparsable text or a root that is not an array gives
// nothing; callers can tell an empty conversation from an unreadable one.
std::optional<std::vector<ChatMessage>> decode(std::string_view bytes) {
    auto root = Json::parse(bytes);
    if (!root || !root->is_array()) return std::nullopt;
    std::vector<ChatMessage> out;
    out.reserve(root->size());
    for (const auto& obj : *root) {
        auto m = decodeMessage(obj);
        if (!m) return std::nullopt;
        out.push_back(std::move(*m));
    }
    return out;
}

}  // namespace TranscriptCodec

}  // namespace pevra
