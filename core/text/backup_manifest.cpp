#include "core/text/backup_manifest.h"

#include <array>
#include <charconv>
#include <span>

#include "core/text/json_reader.h"
#include "core/text/json_writer.h"

namespace bvl {
namespace {

enum class FieldType { Integer, Text, Boolean, List };

std::string_view typeName(FieldType type) {
  switch (type) {
    case FieldType::Integer:
      return "an integer";
    case FieldType::Text:
      return "a text";
    case FieldType::Boolean:
      return "a boolean";
    case FieldType::List:
      return "a list";
  }
  return "a value";
}

std::string_view kindName(const JSONValue& value) {
  switch (value.kind()) {
    case JSONValue::Kind::Null:
      return "null";
    case JSONValue::Kind::Boolean:
      return "a boolean";
    case JSONValue::Kind::Number:
    case JSONValue::Kind::Double:
      return "a number";
    case JSONValue::Kind::Text:
      return "a text";
    case JSONValue::Kind::List:
      return "a list";
    case JSONValue::Kind::Object:
      return "an object";
  }
  return "a value";
}

Error typeError(std::string_view key, const JSONValue& value, FieldType type) {
  return errorf("cannot read %q: %s where %s belongs",
                {key, kindName(value), typeName(type)});
}

// Only a plain decimal integer that fits in 64 bits is an integer: 1.0, 1e2
// and 2^63 are refused, not rounded.
Result<std::int64_t> integerOf(std::string_view key, const JSONValue& value) {
  if (const std::string* text = value.number()) {
    std::int64_t result = 0;
    const char* end = text->data() + text->size();
    const auto [stop, code] = std::from_chars(text->data(), end, result);
    if (code == std::errc() && stop == end) return result;
    return fail(formatMessage("cannot read %q: %s is not a 64-bit integer",
                              {key, *text}));
  }
  return fail(typeError(key, value, FieldType::Integer));
}

struct FieldSpec {
  std::string_view key;
  FieldType type;
};

// Checks every member that a field takes, as a record reader assigns each
// member it matches; null leaves the field as it was.
Result<void> checkTypes(const JSONObject& object,
                        std::span<const FieldSpec> fields) {
  for (const JSONMember& member : object.members()) {
    const FieldSpec* field = nullptr;
    for (const FieldSpec& candidate : fields) {
      if (member.key == candidate.key) field = &candidate;
    }
    if (field == nullptr) {
      for (const FieldSpec& candidate : fields) {
        if (jsonKeysMatchFolded(member.key, candidate.key)) field = &candidate;
      }
    }
    if (field == nullptr || member.value.isNull()) continue;
    bool ok = false;
    switch (field->type) {
      case FieldType::Integer:
        if (auto number = integerOf(field->key, member.value); !number) {
          return fail(number.error());
        }
        ok = true;
        break;
      case FieldType::Text:
        ok = member.value.text() != nullptr;
        break;
      case FieldType::Boolean:
        ok = member.value.boolean() != nullptr;
        break;
      case FieldType::List:
        ok = member.value.list() != nullptr;
        break;
    }
    if (!ok) return fail(typeError(field->key, member.value, field->type));
  }
  return {};
}

// The field values, after checkTypes accepted the object.
const JSONValue* fieldValue(const JSONObject& object, std::string_view key) {
  const JSONValue* value = object.findFolded(key);
  return value == nullptr || value->isNull() ? nullptr : value;
}

void readText(const JSONObject& object, std::string_view key,
              std::string& field) {
  if (const JSONValue* value = fieldValue(object, key)) field = *value->text();
}

void readBoolean(const JSONObject& object, std::string_view key, bool& field) {
  if (const JSONValue* value = fieldValue(object, key)) {
    field = *value->boolean();
  }
}

void readInteger(const JSONObject& object, std::string_view key,
                 std::int64_t& field) {
  if (const JSONValue* value = fieldValue(object, key)) {
    field = *integerOf(key, *value);
  }
}

constexpr std::array<FieldSpec, 4> kEntryFields = {{
    {"relativePath", FieldType::Text},
    {"existed", FieldType::Boolean},
    {"size", FieldType::Integer},
    {"sha256", FieldType::Text},
}};

constexpr std::array<FieldSpec, 12> kManifestFields = {{
    {"version", FieldType::Integer},
    {"InstallerFamilyID", FieldType::Text},
    {"App", FieldType::Text},
    {"AppVersion", FieldType::Text},
    {"ModName", FieldType::Text},
    {"ModVersion", FieldType::Text},
    {"Kind", FieldType::Text},
    {"CreatedAt", FieldType::Text},
    {"DataRoot", FieldType::Text},
    {"TargetMode", FieldType::Text},
    {"neverDeleteAutomatically", FieldType::Boolean},
    {"entries", FieldType::List},
}};

Result<BackupEntry> readEntry(const JSONValue& value) {
  BackupEntry entry;
  if (value.isNull()) return entry;
  const JSONObject* object = value.object();
  if (object == nullptr) {
    return fail(
        formatMessage("cannot read an entry: %s where an object "
                      "belongs",
                      {kindName(value)}));
  }
  if (auto checked = checkTypes(*object, kEntryFields); !checked) {
    return fail(checked.error());
  }
  readText(*object, "relativePath", entry.RelativePath);
  readBoolean(*object, "existed", entry.Existed);
  readInteger(*object, "size", entry.Size);
  readText(*object, "sha256", entry.SHA256);
  return entry;
}

}  // namespace

std::string writeManifestJSON(const BackupManifest& manifest) {
  std::string out;
  JSONWriter json(out, "  ");
  json.beginObject();
  json.key("version");
  json.numberText(std::to_string(manifest.Version));
  json.key("InstallerFamilyID");
  json.text(manifest.InstallerFamilyID);
  json.key("App");
  json.text(manifest.App);
  json.key("AppVersion");
  json.text(manifest.AppVersion);
  json.key("ModName");
  json.text(manifest.ModName);
  json.key("ModVersion");
  json.text(manifest.ModVersion);
  json.key("Kind");
  json.text(manifest.Kind);
  json.key("CreatedAt");
  json.text(manifest.CreatedAt);
  json.key("DataRoot");
  json.text(manifest.DataRoot);
  json.key("TargetMode");
  json.text(manifest.TargetMode);
  json.key("neverDeleteAutomatically");
  json.boolean(manifest.NeverDeleteAutomatically);
  json.key("entries");
  if (manifest.Entries.empty()) {
    json.null();
  } else {
    json.beginList();
    for (const BackupEntry& entry : manifest.Entries) {
      json.beginObject();
      json.key("relativePath");
      json.text(entry.RelativePath);
      json.key("existed");
      json.boolean(entry.Existed);
      json.key("size");
      json.numberText(std::to_string(entry.Size));
      if (!entry.SHA256.empty()) {
        json.key("sha256");
        json.text(entry.SHA256);
      }
      json.endObject();
    }
    json.endList();
  }
  json.endObject();
  out.push_back('\n');
  return out;
}

Result<BackupManifest> readManifestJSON(std::string_view text) {
  auto document = parseJSON(text);
  if (!document) return fail(document.error());
  BackupManifest manifest;
  if (document->isNull()) return manifest;
  const JSONObject* object = document->object();
  if (object == nullptr) {
    return fail(
        formatMessage("cannot read the manifest: %s where an object "
                      "belongs",
                      {kindName(*document)}));
  }
  if (auto checked = checkTypes(*object, kManifestFields); !checked) {
    return fail(checked.error());
  }
  readInteger(*object, "version", manifest.Version);
  readText(*object, "InstallerFamilyID", manifest.InstallerFamilyID);
  readText(*object, "App", manifest.App);
  readText(*object, "AppVersion", manifest.AppVersion);
  readText(*object, "ModName", manifest.ModName);
  readText(*object, "ModVersion", manifest.ModVersion);
  readText(*object, "Kind", manifest.Kind);
  readText(*object, "CreatedAt", manifest.CreatedAt);
  readText(*object, "DataRoot", manifest.DataRoot);
  readText(*object, "TargetMode", manifest.TargetMode);
  readBoolean(*object, "neverDeleteAutomatically",
              manifest.NeverDeleteAutomatically);
  if (const JSONValue* entries = fieldValue(*object, "entries")) {
    for (const JSONValue& item : *entries->list()) {
      auto entry = readEntry(item);
      if (!entry) return fail(entry.error());
      manifest.Entries.push_back(std::move(*entry));
    }
  }
  return manifest;
}

}  // namespace bvl
