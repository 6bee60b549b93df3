#include "platform/formats/json_tree.h"

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

namespace zorvane::platform {
namespace {

namespace json = boost::json;
using boost::system::error_code;

// Builds the document from the parser's events, as they come. A member of the top-level
// object whose key is not wanted is skipped: its value is parsed and nothing of it is kept but
// how deep the skipping is.
class DocumentBuilder {
public:
    // The limits of Boost.JSON's own tree, so that the same documents fail.
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    explicit DocumentBuilder(const WantedKey& wanted) : wanted_(wanted) {}

    JsonDocument take() { return std::move(root_); }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_array_begin(error_code&) { return open(false); }
    bool on_array_end(std::size_t, error_code&) { return close(); }
    bool on_object_begin(error_code&) { return open(true); }
    bool on_object_end(std::size_t, error_code&) { return close(); }
    bool on_string_part(json::string_view part, std::size_t, error_code&) {
        if (!skipping()) text_.append(part);
        return true;
    }
    bool on_string(json::string_view part, std::size_t, error_code&) {
        if (!skipping()) text_.append(part);
        return add(JsonDocument(std::exchange(text_, {})));
    }
    bool on_key_part(json::string_view part, std::size_t, error_code&) {
        if (skipDepth_ == 0) key_.append(part);
        return true;
    }
    bool on_key(json::string_view part, std::size_t, error_code&) {
        if (skipDepth_ > 0) return true;
        key_.append(part);
        if (open_.size() == 1 && wanted_ && !wanted_(key_)) skipNext_ = true;
        open_.back().key = std::exchange(key_, {});
        return true;
    }
    bool on_number_part(json::string_view, error_code&) { return true; }
    bool on_int64(std::int64_t number, json::string_view, error_code&) { return add(static_cast<double>(number)); }
    bool on_uint64(std::uint64_t number, json::string_view, error_code&) { return add(static_cast<double>(number)); }
    bool on_double(double number, json::string_view, error_code&) { return add(number); }
    bool on_bool(bool flag, error_code&) { return add(flag); }
    bool on_null(error_code&) { return add(nullptr); }
    bool on_comment_part(json::string_view, error_code&) { return true; }
    bool on_comment(json::string_view, error_code&) { return true; }

private:
    struct Open {
        bool object;
        std::vector<JsonDocument> elements;
        JsonDocument::Members members;
        std::string key;  // of the member whose value comes next
    };

    bool skipping() const { return skipDepth_ > 0 || skipNext_; }

    bool open(bool object) {
        if (skipping()) {
            skipNext_ = false;
            ++skipDepth_;
        } else {
            open_.push_back({.object = object, .elements = {}, .members = {}, .key = {}});
        }
        return true;
    }

    bool close() {
        if (skipDepth_ > 0) {
            --skipDepth_;
            return true;
        }
        Open done = std::move(open_.back());
        open_.pop_back();
        return add(done.object ? JsonDocument(std::move(done.members)) : JsonDocument(std::move(done.elements)));
    }

    bool add(JsonDocument value) {
        if (skipDepth_ > 0) return true;
        if (std::exchange(skipNext_, false)) return true;
        if (open_.empty()) root_ = std::move(value);
        else if (open_.back().object) open_.back().members.emplace_back(std::move(open_.back().key), std::move(value));
        else open_.back().elements.push_back(std::move(value));
        return true;
    }

    const WantedKey& wanted_;
    std::vector<Open> open_;
    std::size_t skipDepth_ = 0;
    bool skipNext_ = false;  // the next value is that of a member not wanted
    std::string key_;
    std::string text_;
    JsonDocument root_;
};

}  // namespace

const JsonDocument* JsonDocument::find(std::string_view key) const {
    const Members* all = members();
    if (all == nullptr) return nullptr;
    for (auto it = all->rbegin(); it != all->rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

Result<JsonDocument> parseJsonDocument(std::string_view text, const WantedKey& wanted) {
    json::parse_options options;
    options.allow_invalid_utf8 = true;
    json::basic_parser<DocumentBuilder> parser(options, wanted);
    error_code ec;
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (!ec && used < text.size()) ec = json::error::extra_data;
    if (ec) return fail(ec.message());
    return parser.handler().take();
}

}  // namespace zorvane::platform
