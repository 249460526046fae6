// ctl_services_view.cpp: the text and JSON forms of the registered services; see
// ctl_services_view.h.
#include "ctl_services_view.h"

#include "ctl_json.h"
#include "hads_config_records.h"
#include "hads_qelproducts.h"
#include "korvimo_paths.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvimoctl {

namespace {

// Only 1 is on; 0 and every other value read as off.
const char *on_off(int value) {
    return value == 1 ? "on" : "off";
}

const char *or_dash(const char *text) {
    return text != nullptr && *text != '\0' ? text : "-";
}

void text_or_null(JsonWriter &w, std::string_view text) {
    if (text.empty())
        w.null();
    else
        w.text(text);
}

void words_array(JsonWriter &w, char **list) {
    w.open('[');
    for (char **word = list; word != nullptr && *word != nullptr; ++word) {
        w.item();
        w.text(*word);
    }
    w.close(']');
}

// The list ends at its NULL entry; a NULL list gives no words. The words are copied, so the result
// does not depend on the record's lifetime.
std::vector<std::string> words_of(char **list) {
    std::vector<std::string> words;
    for (char **word = list; word != nullptr && *word != nullptr; ++word)
        words.emplace_back(*word);
    return words;
}

std::string spaced(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &word : words)
        text += (text.empty() ? "" : " ") + word;
    return text.empty() ? "-" : text;
}

// A relative method path is the base directory's program.
std::string full_path(const HadsMethodSet &methods, const char *path) {
    if (path[0] == '/' || methods.basedir == nullptr)
        return path;
    return korvimo::joined_path(methods.basedir, path);
}

const char *product_name(const HadsProduct *product) {
    if (product == nullptr)
        return "";
    return product->name != nullptr ? product->name : "(unnamed product)";
}

// The product of each service of a listing, as product_of_service gives it, from one look at the
// product list rather than a search of the whole list for each of the services: the first
// product that offers the name, none once a product without a service list comes first.
class ServiceProducts {
  public:
    ServiceProducts() {
        HadsProduct **list = hads_getproductslist();
        for (HadsProduct **product = list; product != nullptr && *product != nullptr; ++product) {
            if ((*product)->services == nullptr)
                break;
            for (HadsService **service = (*product)->services; *service != nullptr; ++service)
                if ((*service)->name != nullptr)
                    first_.try_emplace((*service)->name, *product);
        }
    }
    // The product's name, "" for none; it lives as long as the product list. Without products
    // the name is not read at all.
    const char *of(std::string_view service) const {
        if (service.data() == nullptr || first_.empty())
            return "";
        auto found = first_.find(service);
        return found != first_.end() ? product_name(found->second) : "";
    }

  private:
    // The names point into the product list, which stays loaded until the process ends.
    std::unordered_map<std::string_view, const HadsProduct *> first_;
};

// The listing's lines, five columns each, padded to the widest cell of each column. The texts
// of the cells point into the rows' texts, the product list or literals, and are worked out again
// for the text rather than held: a hundred thousand services would make half a million cells.
class ListLines {
  public:
    static constexpr std::size_t columns = 5;
    explicit ListLines(const hads::ServiceRows &rows) : rows_(rows) {
        for (const hads::ServiceRow &row : rows_) {
            Cells cells = cells_of(row);
            for (std::size_t i = 0; i < columns; ++i)
                widths_[i] = std::max(widths_[i], cells[i].size());
            ++lines_;
        }
    }
    std::string text() const {
        std::size_t line = 0;
        for (std::size_t width : widths_)
            line += width + 2; // two blanks after every column but the last, and the newline
        std::string text;
        text.reserve(lines_ * (line - 1));
        for (const hads::ServiceRow &row : rows_) {
            Cells cells = cells_of(row);
            for (std::size_t i = 0; i + 1 < columns; ++i) {
                text.append(cells[i]);
                text.append(widths_[i] - cells[i].size() + 2, ' ');
            }
            text.append(cells[columns - 1]);
            text.push_back('\n');
        }
        return text;
    }

  private:
    using Cells = std::array<std::string_view, columns>;
    // The texts' lengths come from the row, so that working out the widths reads no text.
    Cells cells_of(const hads::ServiceRow &row) const {
        std::string_view name(row.name, row.name_length);
        std::string_view product = products_.of(name);
        std::string_view version = row.version_length != 0
                                       ? std::string_view(row.version, row.version_length)
                                       : std::string_view("-");
        return {name, on_off(row.state), row.monitored == 1 ? "monitored" : "unmonitored", version,
                product.empty() ? "-" : product};
    }

    const hads::ServiceRows &rows_;
    ServiceProducts products_;
    std::size_t widths_[columns] = {};
    std::size_t lines_ = 0;
};

} // namespace

std::string product_of_service(const char *service) {
    return product_name(hads_getproduct(nullptr, service));
}

std::string services_list_text(const hads::ServiceRows &rows) {
    return ListLines(rows).text();
}

std::string services_list_json(const hads::ServiceRows &rows) {
    JsonWriter w;
    ServiceProducts products;
    w.open('[');
    for (const hads::ServiceRow &row : rows) {
        w.item();
        w.open('{');
        w.key("name");
        w.text_or_null(row.name);
        w.text_member("state", on_off(row.state));
        w.key("monitored");
        w.boolean(row.monitored == 1);
        w.key("version");
        w.text_or_null(row.version);
        w.key("product");
        text_or_null(w, products.of(std::string_view(row.name, row.name_length)));
        w.close('}');
    }
    w.close(']');
    return w.document();
}

std::string service_show_text(const HadsService &service) {
    std::string product = product_of_service(service.name);
    std::string text;
    auto field = [&text](const std::string &name, const std::string &value) {
        // Values start after 16 characters: "name:" is followed by 15 - 4 = 11 spaces. A label of
        // 15 characters or more gets one space, which also keeps the unsigned subtraction from
        // wrapping around.
        text +=
            name + ":" + std::string(name.size() < 15 ? 15 - name.size() : 1, ' ') + value + "\n";
    };
    field("name", service.name);
    field("state", on_off(service.state));
    field("monitored", service.monitored == 1 ? "yes" : "no");
    field("API version", std::to_string(service.apiversion));
    field("version", or_dash(service.version));
    field("depends on", spaced(words_of(service.dependson)));
    field("packages", spaced(words_of(service.pkgs)));
    field("base directory", or_dash(service.methods.basedir));
    field("product", product.empty() ? "-" : product);
    // Each slot pairs a method's word with a pointer to its member in the method set, so the table
    // sets which methods are shown and in what order.
    for (const hads::records::MethodSlot &slot : hads::records::method_slots) {
        const HadsMethod &method = service.methods.*slot.member;
        // A method without a path is not given in the record, and full_path could not take the
        // NULL.
        if (method.path == nullptr)
            continue;
        field(std::string("method ") + slot.word,
              full_path(service.methods, method.path) +
                  (method.timeout != 0 ? ", timeout " + std::to_string(method.timeout) + " s"
                                       : ", no timeout given"));
    }
    return text;
}

namespace {

void methods_array(JsonWriter &w, const HadsMethodSet &methods) {
    w.open('[');
    for (const hads::records::MethodSlot &slot : hads::records::method_slots) {
        const HadsMethod &method = methods.*slot.member;
        if (method.path == nullptr)
            continue;
        w.item();
        w.open('{');
        w.text_member("type", slot.word);
        w.text_member("path", method.path);
        w.text_member("full_path", full_path(methods, method.path));
        w.key("timeout");
        if (method.timeout != 0)
            w.integer(method.timeout);
        else
            w.null();
        w.close('}');
    }
    w.close(']');
}

} // namespace

std::string service_show_json(const HadsService &service) {
    JsonWriter w;
    w.open('{');
    w.key("name");
    w.text_or_null(service.name);
    w.text_member("state", on_off(service.state));
    w.key("monitored");
    w.boolean(service.monitored == 1);
    w.key("apiversion");
    w.integer(service.apiversion);
    w.key("version");
    w.text_or_null(service.version);
    w.key("dependson");
    words_array(w, service.dependson);
    w.key("pkgs");
    words_array(w, service.pkgs);
    w.key("basedir");
    w.text_or_null(service.methods.basedir);
    w.key("product");
    text_or_null(w, product_of_service(service.name));
    w.key("methods");
    methods_array(w, service.methods);
    w.close('}');
    return w.document();
}

} // namespace korvimoctl
