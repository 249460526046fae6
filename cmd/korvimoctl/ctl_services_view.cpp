// ctl_services_view.cpp: the text and JSON forms of the registered services; see
// ctl_services_view.h.
#include "ctl_services_view.h"

#include "hads_config_records.h"
#include "hads_qelproducts.h"
#include "korvimo_paths.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvimoctl {

namespace {

using nlohmann::json;

const char *on_off(int value) {
    return value == 1 ? "on" : "off";
}

const char *or_dash(const char *text) {
    return text != nullptr && *text != '\0' ? text : "-";
}

json or_null(const char *text) {
    return text != nullptr ? json(text) : json(nullptr);
}

json or_null(const std::string &text) {
    return text.empty() ? json(nullptr) : json(text);
}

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

std::string dumped(const json &document) {
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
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
    json list = json::array();
    ServiceProducts products;
    for (const hads::ServiceRow &row : rows)
        list.push_back(
            {{"name", row.name},
             {"state", on_off(row.state)},
             {"monitored", row.monitored == 1},
             {"version", or_null(row.version)},
             {"product",
              or_null(std::string(products.of(std::string_view(row.name, row.name_length))))}});
    return dumped(list);
}

std::string service_show_text(const HadsService &service) {
    std::string product = product_of_service(service.name);
    std::string text;
    auto field = [&text](const std::string &name, const std::string &value) {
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
    for (const hads::records::MethodSlot &slot : hads::records::method_slots) {
        const HadsMethod &method = service.methods.*slot.member;
        if (method.path == nullptr)
            continue;
        field(std::string("method ") + slot.word,
              full_path(service.methods, method.path) +
                  (method.timeout != 0 ? ", timeout " + std::to_string(method.timeout) + " s"
                                       : ", no timeout given"));
    }
    return text;
}

std::string service_show_json(const HadsService &service) {
    json methods = json::array();
    for (const hads::records::MethodSlot &slot : hads::records::method_slots) {
        const HadsMethod &method = service.methods.*slot.member;
        if (method.path == nullptr)
            continue;
        methods.push_back(
            {{"type", slot.word},
             {"path", method.path},
             {"full_path", full_path(service.methods, method.path)},
             {"timeout", method.timeout != 0 ? json(method.timeout) : json(nullptr)}});
    }
    json record = {{"name", service.name},
                   {"state", on_off(service.state)},
                   {"monitored", service.monitored == 1},
                   {"apiversion", service.apiversion},
                   {"version", or_null(service.version)},
                   {"dependson", words_of(service.dependson)},
                   {"pkgs", words_of(service.pkgs)},
                   {"basedir", or_null(service.methods.basedir)},
                   {"product", or_null(product_of_service(service.name))},
                   {"methods", methods}};
    return dumped(record);
}

} // namespace korvimoctl
