import { useId, useMemo, useState } from "react";
import { Package, Search } from "lucide-react";
import { commandApi } from "../../api/commands";
import { EmptyState } from "../../components/EmptyState";
import { focusWhenShown } from "../../components/focusWhenShown";
import { Toggle } from "../../components/Toggle";
import {
  CATEGORY_TAGS, PROJECT_TYPES, SORT_OPTIONS, installedProjects, pageCount, searchQuery, targetInstance, toggleTag,
} from "../../lib/catalogue";
import { compactNumber, loaderLabel } from "../../lib/format";
import { useApp } from "../../state/AppState";
import { useLoad } from "../../state/useCommand";
import { useDebounced } from "../../state/useDebounced";
import { ProjectDialog } from "./ProjectDialog";
import { SearchHitCard } from "./SearchHitCard";

export const SEARCH_DEBOUNCE_MS = 300;

export function ContentBrowser({ fixedType }: { fixedType?: "modpack" }) {
  const { instances, selected, setSelected } = useApp();
  const [projectType, setProjectType] = useState<string>(fixedType ?? "mod");
  const [typed, setTyped] = useState("");
  const text = useDebounced(typed, SEARCH_DEBOUNCE_MS);
  const [sort, setSort] = useState("relevance");
  const [categories, setCategories] = useState<string[]>([]);
  const [match, setMatch] = useState(true);
  const [openId, setOpenId] = useState<string | null>(null);
  const target = targetInstance(instances, selected);
  const installToId = useId();
  const installed = useMemo(() => installedProjects(target), [target]);

  // The page belongs to the inputs it was chosen for; any other input shows page 1.
  const pagingKey = JSON.stringify([text, sort, categories, projectType, match, target?.id ?? null]);
  const [paging, setPaging] = useState({ key: pagingKey, page: 0 });
  const page = paging.key === pagingKey ? paging.page : 0;
  const setPage = (n: number) => setPaging({ key: pagingKey, page: n });

  const query = searchQuery({ text, projectType, sort, categories, page, match, target });
  const queryKey = JSON.stringify(query);
  const { data: reply, loading } = useLoad(() => commandApi.search(query), [queryKey]);

  const typeLabel = PROJECT_TYPES.find((t) => t.id === projectType)?.label ?? "";
  const pages = pageCount(reply?.total_hits);
  const hits = reply?.hits ?? [];
  const showMatch = projectType !== "modpack" && target != null;

  return (
    <div className="page browser" data-testid="content-browser">
      <div className="page-head">
        <div>
          <h1>{fixedType === "modpack" ? "Browse modpacks" : "Mods & content"}</h1>
          <p>Browse Modrinth. Files are downloaded from Modrinth's CDN and verified by SHA-512 before they are installed.</p>
        </div>
        {projectType !== "modpack" && (
          <div className="page-actions">
            <label className="muted" htmlFor={installToId}>Install to</label>
            <select className="select w240" id={installToId} data-testid="install-to" value={target?.id ?? ""}
                    onChange={(e) => setSelected(e.target.value)}>
              {instances.length === 0
                ? <option value="">No instances</option>
                : instances.map((i) => <option key={i.id} value={i.id}>{`${i.name} (${loaderLabel(i)} ${i.gameVersion})`}</option>)}
            </select>
          </div>
        )}
      </div>
      {!fixedType && (
        <div className="tabs browser-tabs" role="tablist">
          {PROJECT_TYPES.filter((t) => t.id !== "modpack").map((t) => (
            <button key={t.id} role="tab" className={t.id === projectType ? "tab active" : "tab"} aria-selected={t.id === projectType}
                    onClick={() => { if (t.id !== projectType) { setProjectType(t.id); setCategories([]); } }}>{t.label}</button>
          ))}
        </div>
      )}
      <div className="browse">
        <aside className="filters">
          <label className="field-label" htmlFor="browse-sort">Sort by</label>
          <select id="browse-sort" className="select" data-testid="browse-sort" value={sort} onChange={(e) => setSort(e.target.value)}>
            {SORT_OPTIONS.map((o) => <option key={o.id} value={o.id}>{o.label}</option>)}
          </select>
          {showMatch && (
            <div className="card padded match-row" data-testid="match-row">
              <div>
                <div className="set-title">Match instance</div>
                <div className="set-desc">{projectType === "mod" ? `${loaderLabel(target)} ${target.gameVersion} only` : `${target.gameVersion} only`}</div>
              </div>
              <Toggle on={match} onChange={setMatch} label="Match instance" />
            </div>
          )}
          <div className="field-label">Categories</div>
          <div className="cats">
            {(CATEGORY_TAGS[projectType] ?? []).map((tag) => (
              <button key={tag} className={categories.includes(tag) ? "catbtn on" : "catbtn"} aria-pressed={categories.includes(tag)}
                      onClick={() => setCategories(toggleTag(categories, tag))}>{tag.replace(/-/g, " ")}</button>
            ))}
          </div>
        </aside>
        <section className="results">
          <div className="search-field">
            <Search size={15} />
            <input className="input" ref={focusWhenShown} data-testid="browse-search" placeholder={`Search ${typeLabel.toLowerCase()}...`}
                   value={typed} onChange={(e) => setTyped(e.target.value)} />
          </div>
          {reply && (
            <div className="small faint" data-testid="browse-total">
              {compactNumber(reply.total_hits ?? 0)} results{loading ? " - loading..." : ""}
            </div>
          )}
          {!reply && loading && [0, 1, 2, 3].map((n) => <div key={n} className="card shimmer hit-placeholder" />)}
          {reply && hits.length === 0 && (
            <div className="card">
              <EmptyState icon={<Package size={40} className="faint" />} title="Nothing found"
                          text="Try other words, fewer categories, or turn off Match instance." />
            </div>
          )}
          {hits.map((h) => (
            <SearchHitCard key={h.project_id} hit={h} installed={installed.has(h.project_id)} onOpen={() => setOpenId(h.project_id)} />
          ))}
          {pages > 1 && (
            <div className="pager" data-testid="pager">
              <button className="btn sm" disabled={page === 0} onClick={() => setPage(page - 1)}>Previous</button>
              <span className="muted">Page {page + 1} of {compactNumber(pages)}</span>
              <button className="btn sm" disabled={page + 1 >= pages} onClick={() => setPage(page + 1)}>Next</button>
            </div>
          )}
        </section>
      </div>
      {openId && <ProjectDialog id={openId} inst={projectType === "modpack" ? null : target} onClose={() => setOpenId(null)} />}
    </div>
  );
}
