#include "app/test_options.hpp"

#include <fstream>
#include <iterator>
#include <string_view>

#include "net/net.hpp"
#include "updates/updater.hpp"

namespace pb::app {

bool take_test_option(int& i, int argc, char** argv, TestOptions& out) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) return false;
    if (a == "--ca") out.ca_file = argv[++i];
    else if (a == "--connect-to") out.connect_to.emplace_back(argv[++i]);
    else if (a == "--update-key") out.update_key_file = argv[++i];
    else return false;
    return true;
}

Status apply_test_options(const TestOptions& o) {
    if (!o.update_key_file.empty()) {
        std::ifstream in(o.update_key_file, std::ios::binary);
        if (!in) return Error("cannot read " + o.update_key_file);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        PB_TRY_CTX(updates::parse_public_key(text), "reading " + o.update_key_file);
        updates::set_test_public_key(std::move(text));
    }
    if (!o.ca_file.empty() || !o.connect_to.empty()) net::set_test_routing({o.ca_file, o.connect_to});
    return {};
}

} // namespace pb::app
