/*
 * Reads an archive's reply to a store request into a set of stored instances and a map of refused
 * ones with their reasons. Parse walks the two sequences of the JSON object, and the helpers above
 * it turn absent or oddly shaped attributes into null, an empty text or 0, so one incomplete entry
 * does not fail the whole reply.
 */
#include "tavrinel/cloud/dicomweb/StowResponse.h"

#include <json/json.h>

#include <memory>

namespace tavrinel {

namespace {

// The pointer returned leads into the caller's JSON document and is valid only as long as that
// stays unchanged.
const Json::Value* Attribute(const Json::Value& item, const char* tag) {
    if (!item.isObject()) return nullptr;
    const Json::Value* attribute = item.find(tag, tag + std::char_traits<char>::length(tag));
    if (attribute == nullptr || !attribute->isObject()) return nullptr;
    const Json::Value* value = attribute->find("Value", "Value" + 5);
    return value != nullptr && value->isArray() ? value : nullptr;
}

std::string FirstText(const Json::Value& item, const char* tag) {
    const Json::Value* value = Attribute(item, tag);
    if (value == nullptr || value->empty() || !(*value)[0].isString()) return {};
    return (*value)[0].asString();
}

// A Value of [273] gives 0x0111, while a missing or non-numeric one gives 0.
int FirstNumber(const Json::Value& item, const char* tag) {
    const Json::Value* value = Attribute(item, tag);
    if (value == nullptr || value->empty()) return 0;
    const Json::Value& first = (*value)[0];
    if (first.isInt()) return first.asInt();
    if (first.isUInt() && first.asUInt() <= 0xffffu) return static_cast<int>(first.asUInt());
    return 0;
}

}  // namespace

// Results are cleared first and filled only after the checks, so a false return leaves them empty.
bool StowResponse::Parse(const std::string& body) {
    referenced.clear();
    failed.clear();
    failedWithoutUid = 0;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (body.empty() || !reader->parse(body.data(), body.data() + body.size(), &root, &errors)) {
        return false;
    }
    // The element lives inside root, so it is copied out before root is replaced. An array of any
    // other length fails the next check.
    if (root.isArray() && root.size() == 1) root = Json::Value(root[0]);
    if (!root.isObject()) return false;

    if (const Json::Value* items = Attribute(root, "00081199")) {
        for (const Json::Value& item : *items) {
            const std::string uid = FirstText(item, "00081155");
            if (!uid.empty()) referenced.insert(uid);
        }
    }
    if (const Json::Value* items = Attribute(root, "00081198")) {
        for (const Json::Value& item : *items) {
            const std::string uid = FirstText(item, "00081155");
            if (uid.empty()) {
                ++failedWithoutUid;
                continue;
            }
            // A UID listed twice keeps its last reason.
            failed[uid] = FirstNumber(item, "00081197");
        }
    }
    return true;
}

}  // namespace tavrinel
