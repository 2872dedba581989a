import { Calendar, Check, Download, Heart, Package } from "lucide-react";
import { capitalise, isCatalogueImage } from "../../lib/catalogue";
import type { SearchHit } from "../../api/types";
import { compactNumber, timeAgo } from "../../lib/format";
import { spokenName } from "../../lib/instances";

/** A catalogue icon, or the package icon when the address is absent or from elsewhere. */
export function ProjectIcon({ url, size }: { url: unknown; size: number }) {
  if (isCatalogueImage(url)) {
    return <img className="project-icon" src={url} alt="" loading="lazy" style={{ width: size, height: size }} />;
  }
  return <div className="project-icon" style={{ width: size, height: size }}><Package size={Math.round(size / 2.4)} /></div>;
}

export function SearchHitCard({ hit, installed, onOpen }: { hit: SearchHit; installed: boolean; onOpen: () => void }) {
  const tags = (hit.display_categories ?? hit.categories ?? []).slice(0, 4).map(capitalise);
  const downloads = compactNumber(hit.downloads ?? 0), follows = compactNumber(hit.follows ?? 0);
  const updated = hit.date_modified ? `Updated ${timeAgo(hit.date_modified)}` : null;
  const name = spokenName([hit.title, hit.author && `by ${hit.author}`, installed && "Installed", hit.description,
                           `${downloads} downloads`, `${follows} followers`, updated, ...tags]);
  return (
    <button className="card clickable hit" data-testid="search-hit" aria-label={name} onClick={onOpen}>
      <ProjectIcon url={hit.icon_url} size={64} />
      <div className="hit-main">
        <div className="hit-title-row">
          <span className="hit-title ellipsis">{hit.title}</span>
          <span className="small faint">by {hit.author}</span>
          {installed && <span className="chip ok"><Check size={12} />Installed</span>}
        </div>
        <div className="hit-desc clamp2 muted">{hit.description}</div>
        <div className="hit-stats small faint">
          <span><Download size={13} />{downloads}</span>
          <span><Heart size={13} />{follows}</span>
          {updated && <span><Calendar size={13} />{updated}</span>}
          {tags.map((t) => <span key={t} className="chip">{t}</span>)}
        </div>
      </div>
    </button>
  );
}
