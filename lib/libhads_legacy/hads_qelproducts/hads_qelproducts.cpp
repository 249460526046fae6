// hads_qelproducts.cpp: the installed products, read from the product list libraries found
// under /opt and on the library search path, loaded once and cached for the whole process.
#include "hads_qelproducts.h"
#include "hads_guard.h"
#include "hads_qelproducts_codes.h"
#include "hads_support.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// The two cached values. Lock order: products_mutex before framework_mutex, never the reverse.
std::mutex products_mutex;
std::mutex framework_mutex;
HadsFramework *cached_framework = nullptr;
HadsProduct **cached_products = nullptr;

// A library's file name must fit a buffer of this many bytes, terminating byte included; a
// longer one is skipped rather than cut, so that a cut name never loads another file.
constexpr std::size_t kFileNameBuffer = 1024;

struct DlCloser {
    void operator()(void *library) const {
        if (library != nullptr)
            dlclose(library);
    }
};
// A loaded library, unloaded unless it is kept.
using LibraryPtr = std::unique_ptr<void, DlCloser>;

// Every symbol is bound at load time, so a library that cannot be fully resolved never loads.
LibraryPtr load_library(const std::string &path) {
    return LibraryPtr(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
}

bool has_list_version_1(void *library) {
    auto *version = static_cast<int *>(dlsym(library, "liblist_version"));
    return version != nullptr && *version == 1;
}

bool is_acceptable_framework(const HadsFramework *framework) {
    return framework != nullptr && framework->word1 != 0 && framework->version != nullptr &&
           std::strcmp(framework->version, "1.3") == 0 && framework->word2 != 0 &&
           framework->number != 0.0;
}

HadsFramework *load_framework() {
    LibraryPtr library =
        load_library(hads::strprintf("%s/%s", HADS_FRAMEWORK_DIR, HADS_LIBLIST_NAME));
    if (library == nullptr || !has_list_version_1(library.get()))
        return nullptr;
    auto *exported = static_cast<HadsFramework **>(dlsym(library.get(), "hadsframework"));
    if (exported == nullptr || !is_acceptable_framework(*exported))
        return nullptr;
    library.release();
    return *exported;
}

bool is_readable(const std::string &path) {
    return access(path.c_str(), R_OK) == 0;
}

// The package directories of /opt that hold a product list library, as ":/opt/NAME/lib" each,
// in the order the directory yields them.
std::string opt_package_directories() {
    std::string found;
    hads::DirPtr opt(opendir("/opt"));
    if (opt == nullptr)
        return found;
    while (const dirent *entry = readdir(opt.get())) {
        if (std::strncmp(entry->d_name, "QELW", 4) != 0)
            continue;
        if (is_readable(hads::strprintf("/opt/%s/lib/%s", entry->d_name, HADS_LIBLIST_NAME)))
            found += hads::strprintf(":/opt/%s/lib", entry->d_name);
    }
    return found;
}

// The framework's directory, the /opt packages, then the directories of the environment. The
// environment is ignored in a set-user-id or set-group-id process, as the dynamic loader does.
std::string search_path_text() {
    std::string text = HADS_FRAMEWORK_DIR;
    text += opt_package_directories();
    for (const char *variable : {"LD_HADSLIBLIST_PATH", "LD_LIBRARY_PATH"}) {
        if (const char *value = secure_getenv(variable)) {
            text += ':';
            text += value;
        }
    }
    return text;
}

// Absolute pieces of `text`, each cut at its first white space, each directory once.
std::vector<std::string> search_directories(const std::string &text) {
    std::vector<std::string> directories;
    std::string_view rest(text);
    while (!rest.empty()) {
        std::size_t colon = rest.find(':');
        std::string_view piece = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (piece.empty() || piece.front() != '/')
            continue;
        std::size_t cut = 0;
        while (cut < piece.size() && !std::isspace(static_cast<unsigned char>(piece[cut])))
            ++cut;
        std::string directory(piece.substr(0, cut));
        bool seen = false;
        for (const std::string &earlier : directories)
            seen = seen || earlier == directory;
        if (!seen)
            directories.push_back(std::move(directory));
    }
    return directories;
}

// The `hadslist` array of the product list library in `directory`, which then stays loaded;
// NULL when there is none or the library is not usable.
HadsProduct **load_product_array(const std::string &directory) {
    std::string file = hads::strprintf("%s/%s", directory.c_str(), HADS_LIBLIST_NAME);
    if (file.size() >= kFileNameBuffer || !is_readable(file))
        return nullptr;
    LibraryPtr library = load_library(file);
    if (library == nullptr || !has_list_version_1(library.get()))
        return nullptr;
    auto *products = static_cast<HadsProduct **>(dlsym(library.get(), "hadslist"));
    if (products == nullptr)
        return nullptr;
    library.release();
    return products;
}

// The NULL-terminated concatenation of `arrays`, allocated at its final size.
HadsProduct **concatenate(const std::vector<HadsProduct **> &arrays) {
    std::size_t total = 0;
    for (HadsProduct **array : arrays)
        for (HadsProduct **product = array; *product != nullptr; ++product)
            ++total;
    auto *list = static_cast<HadsProduct **>(std::calloc(total + 1, sizeof(HadsProduct *)));
    if (list == nullptr)
        throw std::bad_alloc();
    std::size_t next = 0;
    for (HadsProduct **array : arrays)
        for (HadsProduct **product = array; *product != nullptr; ++product)
            list[next++] = *product;
    return list;
}

HadsProduct **build_products_list() {
    std::vector<HadsProduct **> arrays;
    for (const std::string &directory : search_directories(search_path_text()))
        if (HadsProduct **products = load_product_array(directory))
            arrays.push_back(products);
    return concatenate(arrays);
}

bool names_equal(const char *a, const char *b) {
    return std::strcmp(a, b) == 0;
}

bool offers_service(const HadsProduct *product, const char *service) {
    for (HadsService **entry = product->services; *entry != nullptr; ++entry)
        if ((*entry)->name != nullptr && names_equal((*entry)->name, service))
            return true;
    return false;
}

// The first product of the list that matches (see hads_getproduct); NULL without a list.
HadsProduct *find_product(HadsProduct **list, const char *product, const char *service) {
    if (list == nullptr)
        return nullptr;
    for (HadsProduct **entry = list; *entry != nullptr; ++entry) {
        HadsProduct *candidate = *entry;
        if (product != nullptr && candidate->name != nullptr &&
            !names_equal(candidate->name, product))
            continue;
        if (service == nullptr)
            return candidate;
        if (candidate->services == nullptr)
            return nullptr;
        if (offers_service(candidate, service))
            return candidate;
    }
    return nullptr;
}

} // namespace

namespace hads {

int product_framework(HadsFramework **framework) {
    *framework = nullptr;
    return guarded([&] {
        std::lock_guard<std::mutex> lock(framework_mutex);
        if (cached_framework == nullptr)
            cached_framework = load_framework();
        *framework = cached_framework;
        return *framework != nullptr ? HADS_OK : HADS_ENOFRAMEWORK;
    });
}

int products_list(HadsProduct ***list) {
    *list = nullptr;
    return guarded([&] {
        std::lock_guard<std::mutex> lock(products_mutex);
        if (cached_products == nullptr) {
            HadsFramework *framework = nullptr;
            if (int code = product_framework(&framework); code != HADS_OK)
                return code;
            cached_products = build_products_list();
        }
        *list = cached_products;
        return static_cast<int>(HADS_OK);
    });
}

int is_product_service(const char *service, int *answer) {
    *answer = 1;
    HadsFramework *framework = nullptr;
    int code = product_framework(&framework);
    if (code == HADS_ENOFRAMEWORK)
        return HADS_OK;
    if (code != HADS_OK)
        return code;
    HadsProduct **list = nullptr;
    if (code = products_list(&list); code != HADS_OK)
        return code;
    *answer = find_product(list, nullptr, service) != nullptr ? 1 : 0;
    return HADS_OK;
}

} // namespace hads

extern "C" HadsFramework *hads_getproductframework(void) {
    HadsFramework *framework = nullptr;
    hads::product_framework(&framework);
    return framework;
}

extern "C" HadsProduct **hads_getproductslist(void) {
    HadsProduct **list = nullptr;
    hads::products_list(&list);
    return list;
}

extern "C" HadsProduct *hads_getproduct(const char *product, const char *service) {
    if (product == nullptr && service == nullptr)
        return nullptr;
    return find_product(hads_getproductslist(), product, service);
}

extern "C" HadsService *hads_getproductservice(const char *product, const char *service) {
    if (service == nullptr)
        return nullptr;
    HadsProduct *found = hads_getproduct(product, service);
    if (found == nullptr)
        return nullptr;
    for (HadsService **entry = found->services; *entry != nullptr; ++entry)
        if ((*entry)->name != nullptr && names_equal((*entry)->name, service))
            return *entry;
    return nullptr;
}

// A lookup that memory did not let complete is no answer: -1.
extern "C" int hads_isqel_service(const char *service) {
    int answer = 0;
    return hads::is_product_service(service, &answer) == HADS_OK ? answer : -1;
}
