// The stored and replied forms of Instance, ContentEntry and PackSource: the
// field lists beside the records (instance.hpp) walked by core/fields.hpp.
#include "instances/instance.hpp"

#include "core/compact_writer.hpp"
#include "core/fields.hpp"

namespace pb::instances {

// Appends straight onto the object's member list, so nothing stops a repeated key from being
// stored twice; the object must already be an object.
void append_member(Json& object, const char* key, Json value) {
    object.get_ref<Json::object_t&>().emplace_back(key, std::move(value));
}

// Each reader and writer walks the field list declared beside its record in instance.hpp, so
// adding a field there changes both forms.
Result<PackSource> pack_source_from_json(const Json& v) { return json::read_record<PackSource>(v); }
Json pack_source_to_json(const PackSource& p) { return json::record_to_json(p); }
Result<ContentEntry> content_entry_from_json(const Json& v) { return json::read_record<ContentEntry>(v); }
Json content_entry_to_json(const ContentEntry& e) { return json::record_to_json(e); }
Result<Instance> instance_from_json(const Json& v) { return json::read_record<Instance>(v); }
Json instance_to_json(const Instance& i) { return json::record_to_json(i); }

void write_instance(json::CompactWriter& w, const Instance& i) { json::write_record(w, i); }

void write_instance(json::CompactWriter& w, const Instance& i, std::string_view id) {
    json::write_record(w, i, "id", id);
}

std::string instance_reply_json(const Instance& i) {
    std::string out;
    // A starting capacity only: 1024 bytes plus 512 per content entry, so 10 entries reserve 6144
    // bytes; larger records simply grow the string.
    out.reserve(1024 + 512 * i.content.size());
    json::CompactWriter w(out);
    write_instance(w, i);
    return out;
}

} // namespace pb::instances
