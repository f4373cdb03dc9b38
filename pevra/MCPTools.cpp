// The tool catalogue: names, descriptions and input schemas of the agents' tools, as the engine's
// tool table declares them.
#include "MCPBridge.h"

#include "control/ToolTable.h"

namespace pevra::MCPBridge {

// A `properties` that is not an object, null included, counts as no arguments, so the schema still
// gets a properties object. The "project" entry is written last and replaces one of the same name.
// No "required" list is emitted.
JSONValue tool(const std::string& name, const std::string& description, const JSONValue& properties) {
    JSONValue props = properties.is_object() ? properties : JSONValue::object();
    props["project"] = {{"type", "string"},
                        {"description", "Project name or folder, only needed when several projects are open in Pevra"}};
    return {{"name", name}, {"description", description}, {"inputSchema", {{"type", "object"}, {"properties", props}}}};
}

// Built from the tool table on the first call and kept until the process ends. C++ makes that
// first initialisation thread-safe, and callers share one read-only list.
const JSONValue& tools() {
    static const JSONValue catalogue = [] {
        JSONValue list = JSONValue::array();
        for (const auto& entry : ToolTable::tools()) {
            JSONValue properties = JSONValue::object();
            for (const auto& [key, schema] : entry.properties.items()) properties[key] = ToolTable::listed(schema);
            list.push_back(tool(entry.name, entry.description, properties));
        }
        return list;
    }();
    return catalogue;
}

bool isTool(const std::string& name) { return ToolTable::named(name) != nullptr; }

}  // namespace pevra::MCPBridge
