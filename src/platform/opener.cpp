#include "platform/opener.hpp"

#include <atomic>

namespace pb::platform {
namespace {
class NoOpener : public Opener {
public:
    Status open_folder(const std::filesystem::path&) override { return Error("no desktop to open folders on"); }
    Status reveal_file(const std::filesystem::path&) override { return Error("no desktop to reveal files on"); }
    Status open_url(const std::string&) override { return Error("no desktop to open links on"); }
};
NoOpener g_none;
std::atomic<Opener*> g_opener{&g_none};
} // namespace

void set_opener(Opener* o) { g_opener.store(o ? o : &g_none); }
Opener* opener() { return g_opener.load(); }

} // namespace pb::platform
