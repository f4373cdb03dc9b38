// The tool catalogue: names, descriptions and input schemas of the agents' tools, read from the
// data file compiled into the tool.
#include "MCPBridge.h"

#include <string_view>

namespace pevra::MCPBridge {

extern const std::string_view toolsData;

JSONValue tool(const std::string& name, const std::string& description, const JSONValue& properties) {
    JSONValue props = properties.is_object() ? properties : JSONValue::object();
    props["project"] = {{"type", "string"},
                        {"description", "Project name or folder, only needed when several projects are open in Pevra"}};
    return {{"name", name}, {"description", description}, {"inputSchema", {{"type", "object"}, {"properties", props}}}};
}

const JSONValue& tools() {
    static const JSONValue catalogue = [] {
        JSONValue list = JSONValue::array();
        for (const auto& entry : JSONValue::parse(toolsData))
            list.push_back(tool(entry.at("name").get<std::string>(), entry.at("description").get<std::string>(),
                                entry.at("properties")));
        return list;
    }();
    return catalogue;
}

bool isTool(const std::string& name) {
    for (const auto& entry : tools())
        if (entry["name"] == name) return true;
    return false;
}

}  // namespace pevra::MCPBridge
