import { Calendar, Check, Download, Heart, Package } from "lucide-react";
import { capitalise, isCatalogueImage } from "../../lib/catalogue";
import type { SearchHit } from "../../api/types";
import { compactNumber, timeAgo } from "../../lib/format";

/** A catalogue icon, or the package icon when the address is absent or from elsewhere. */
export function ProjectIcon({ url, size }: { url: unknown; size: number }) {
  if (isCatalogueImage(url)) {
    return <img className="project-icon" src={url} alt="" loading="lazy" style={{ width: size, height: size }} />;
  }
  return <div className="project-icon" style={{ width: size, height: size }}><Package size={Math.round(size / 2.4)} /></div>;
}

export function SearchHitCard({ hit, installed, onOpen }: { hit: SearchHit; installed: boolean; onOpen: () => void }) {
  const tags = (hit.display_categories ?? hit.categories ?? []).slice(0, 4);
  return (
    <button className="card clickable hit" data-testid="search-hit" onClick={onOpen}>
      <ProjectIcon url={hit.icon_url} size={64} />
      <div className="hit-main">
        <div className="hit-title-row">
          <span className="hit-title ellipsis">{hit.title}</span>
          <span className="small faint">by {hit.author}</span>
          {installed && <span className="chip ok"><Check size={12} />Installed</span>}
        </div>
        <div className="hit-desc clamp2 muted">{hit.description}</div>
        <div className="hit-stats small faint">
          <span><Download size={13} />{compactNumber(hit.downloads ?? 0)}</span>
          <span><Heart size={13} />{compactNumber(hit.follows ?? 0)}</span>
          {hit.date_modified && <span><Calendar size={13} />Updated {timeAgo(hit.date_modified)}</span>}
          {tags.map((t) => <span key={t} className="chip">{capitalise(t)}</span>)}
        </div>
      </div>
    </button>
  );
}
