#pragma once
// The import tests' shared set-up: the catalogue harness, packs written into a
// scratch folder, and a view of everything on disk.
#include <sys/stat.h>

#include "instances/instance.hpp"
#include "modpack/modpack.hpp"
#include "modrinth/harness.hpp"
#include "pack_builder.hpp"
#include "paths/paths.hpp"
#include "progress/progress.hpp"

namespace packtest {

class ImportTest : public mrtest::CatalogueTest {
protected:
    // Writes a pack (index first, then the entries) and answers its path.
    fs::path pack(const pb::Value& index, std::vector<Entry> entries = {}) {
        entries.insert(entries.begin(), Entry{"modrinth.index.json", index.dump()});
        auto p = scratch / ("pack" + std::to_string(++packs_) + ".mrpack");
        write_zip(p, entries);
        return p;
    }

    pb::Result<pb::Instance> import(const fs::path& p, const std::optional<std::string>& existing = std::nullopt,
                                    const pb::modpack::Limits& limits = {}) {
        pb::Progress progress("test-import", "Importing modpack");
        auto r = pb::modpack::import_mrpack(p, existing, std::nullopt, progress, limits);
        progress.finish();
        return r;
    }

    std::string import_error(const fs::path& p, const std::optional<std::string>& existing = std::nullopt,
                             const pb::modpack::Limits& limits = {}) {
        auto r = import(p, existing, limits);
        return r ? "ok" : r.error().to_string();
    }

    static size_t instance_count() { return pb::instances::list_all().size(); }

    static fs::path game(const pb::Instance& i) { return *pb::instances::game_dir(i.id); }

    static const pb::ContentEntry* entry(const pb::Instance& i, const std::string& kind, const std::string& name) {
        for (const auto& e : i.content)
            if (e.kind == kind && e.filename == name) return &e;
        return nullptr;
    }

    pbtest::TempDir scratch;
    pbtest::TempDir outside; // stands for the player's files outside the launcher

private:
    int packs_ = 0;
};

} // namespace packtest
