import { useState } from "react";
import { Clock, Gauge, Newspaper, Package, Play, Plus, Shirt, Sparkles } from "lucide-react";
import { commandApi } from "../api/commands";
import type { Announcement, Instance, NewsEntry } from "../api/types";
import { BrandLogo } from "../components/BrandLogo";
import { InstanceIcon } from "../components/InstanceIcon";
import { NewInstanceDialog } from "../components/NewInstanceDialog";
import { loaderLabel, playTime, timeAgo } from "../lib/format";
import { countKind, spokenName } from "../lib/instances";
import { useApp } from "../state/AppState";
import { useLoad } from "../state/useCommand";
import { usePlay } from "../state/usePlay";

export const NEWS_IMAGE_ORIGIN = "https://launchercontent.mojang.com";
export const NEWS_SHOWN = 4;
export const RECENT_SHOWN = 6;

export type { Announcement, NewsEntry };

/** The custom background's opacity for a dim of 0 to 95 (55 without settings). */
export function backgroundOpacity(dim: number | undefined): number {
  return 1 - (dim ?? 55) / 140;
}

export function newsLine(n: NewsEntry, nowMs?: number): string {
  const kind = n.type === "snapshot" ? "Snapshot" : "Release";
  return `${kind} ${n.version ?? ""} - ${n.date ? timeAgo(n.date, nowMs) : ""}`;
}

/** The news (null while loading) and the announcements; failures give empty lists. */
function useNews() {
  const news = useLoad(() => commandApi.minecraftNews().then((r) => listOf(r?.entries).slice(0, NEWS_SHOWN)), [],
    { fallback: [], onError: "quiet" });
  const announcements = useLoad(() => commandApi.announcements().then((r) => listOf(r?.announcements)), [],
    { onError: "quiet" });
  return { news: news.data, announcements: announcements.data ?? [] };
}

/** The servers' documents come as they were sent: a list that is not one counts as empty. */
function listOf<T>(list: T[] | undefined): T[] {
  return Array.isArray(list) ? list : [];
}

function Hero() {
  const { bgUrl, settings, go } = useApp();
  const { account, launching, play } = usePlay();
  return (
    <section className="hero card">
      {bgUrl && <div className="hero-bg" data-testid="hero-bg" style={{ backgroundImage: `url("${bgUrl}")`, opacity: backgroundOpacity(settings?.backgroundDim) }} />}
      <div className="hero-glow" />
      <div className="hero-text">
        <div className="hero-kicker">Minecraft Client</div>
        <h1 className="hero-title">Pebblehorn</h1>
        <p className="hero-greeting" data-testid="home-greeting">
          {account ? <>Welcome back, <b>{account.username}</b>! </> : "Welcome! "}Pick a version below and press PLAY.
        </p>
        <div className="hero-actions">
          <button className="btn hero-play" data-testid="home-quick-play" disabled={launching} onClick={() => { void play(); }}>
            {launching ? <span className="spinner" /> : <Play size={16} fill="currentColor" />}Quick play
          </button>
          <button className="btn" onClick={() => go("mods")}><Package size={16} />Browse mods</button>
        </div>
      </div>
      <div className="hero-art"><BrandLogo size={190} /></div>
    </section>
  );
}

function Figures() {
  const { settings } = useApp();
  const { inst } = usePlay();
  const memory = inst?.memoryMb ?? settings?.defaultMemoryMb ?? 4096;
  const figures: [string, string][] = [
    ["Version", inst ? inst.gameVersion : "Latest"],
    ["Loader", inst ? loaderLabel(inst) : "Pebblehorn"],
    ["Mods", inst ? String(countKind(inst, "mod")) : "-"],
    ["Memory", `${(memory / 1024).toFixed(0)} GB`],
  ];
  return (
    <div className="figures" data-testid="home-figures">
      {figures.map(([label, value]) => (
        <div key={label} className="card figure"><div className="figure-label">{label}</div><div className="figure-value ellipsis">{value}</div></div>
      ))}
    </div>
  );
}

function Features() {
  const { go } = useApp();
  const tiles = [
    { icon: Gauge, title: "Faster game", text: "Sodium, Lithium, FerriteCore and ImmediatelyFast set themselves up on the Pebblehorn edition. FPS Boost and dedicated-GPU switch included.", page: null },
    { icon: Package, title: "Modrinth inside", text: "Search mods, resource packs and shaders and install them in one click. Needed mods come along, files are hash-checked.", page: "mods" },
    { icon: Shirt, title: "Skins, cosmetics, emotes", text: "Change your skin from the launcher, wear custom capes, hats and wings, and hold B in game for the emote wheel.", page: "cosmetics" },
  ];
  return (
    <>
      <h2 className="section-title">What's inside</h2>
      <div className="features">
        {tiles.map(({ icon: Icon, title, text, page }) => {
          const body = <><span className="feature-icon"><Icon size={18} /></span><div className="feature-title">{title}</div><p>{text}</p></>;
          return page
            ? <button key={title} className="card feature clickable" onClick={() => go(page)}>{body}</button>
            : <div key={title} className="card feature">{body}</div>;
        })}
      </div>
    </>
  );
}

function RecentCard({ inst, chosen, running }: { inst: Instance; chosen: boolean; running: boolean }) {
  const { setSelected, go } = useApp();
  const version = `${loaderLabel(inst)} ${inst.gameVersion}`;
  const played = inst.lastPlayed ? timeAgo(inst.lastPlayed) : "Never played";
  const time = `${playTime(inst.playTimeSecs ?? 0)} played`;
  return (
    <button className={chosen ? "card clickable recent chosen" : "card clickable recent"} data-testid="recent-card"
            aria-label={spokenName([inst.name, version, running && "Running", played, time])} aria-pressed={chosen}
            onClick={() => setSelected(inst.id)} onDoubleClick={() => go("instances", { instance: inst.id })}>
      <div className="recent-top">
        <InstanceIcon inst={inst} />
        <div className="recent-main">
          <div className="recent-name ellipsis">{inst.name}</div>
          <div className="small faint ellipsis">{version}</div>
        </div>
        {running && <span className="chip ok">Running</span>}
      </div>
      <div className="recent-foot">
        <span>{played}</span>
        <span>{time}</span>
      </div>
    </button>
  );
}

function Recent() {
  const { instances, running, setSelected } = useApp();
  const { inst } = usePlay();
  const [creating, setCreating] = useState(false);
  return (
    <div className="recent-col">
      <div className="section-head">
        <h2 className="section-title"><Clock size={16} />Your instances</h2>
        <button className="btn sm" data-testid="home-new-instance" onClick={() => setCreating(true)}><Plus size={14} />New instance</button>
      </div>
      {instances.length === 0 ? (
        <div className="card padded first-play" data-testid="home-first-play">
          <Sparkles size={20} className="c-accent" />
          <span>Press <b>PLAY</b> and Pebblehorn sets up its own edition for you. Or create any version with New instance.</span>
        </div>
      ) : (
        <div className="recent-grid">
          {instances.slice(0, RECENT_SHOWN).map((i) => (
            <RecentCard key={i.id} inst={i} chosen={i.id === inst?.id} running={running.includes(i.id)} />
          ))}
        </div>
      )}
      {creating && <NewInstanceDialog onClose={() => setCreating(false)} onCreated={(created) => { setSelected(created.id); setCreating(false); }} />}
    </div>
  );
}

function News() {
  const { news, announcements } = useNews();
  return (
    <div className="news-col" data-testid="home-news">
      <h2 className="section-title"><Newspaper size={16} />News</h2>
      {announcements.map((a) => (
        <div key={a.id} className="card news-item announcement" data-testid="announcement">
          <div className="news-text">
            <span className="chip accent">Pebblehorn</span>
            <div className="news-title">{a.title}</div>
            <div className="news-body clamp2">{a.body}</div>
          </div>
        </div>
      ))}
      {news === null && [0, 1, 2].map((i) => <div key={i} className="news-placeholder shimmer" />)}
      {news !== null && news.length === 0 && announcements.length === 0 && (
        <div className="card padded muted" data-testid="news-offline">News is unavailable while offline.</div>
      )}
      {(news ?? []).map((n) => (
        <div key={n.id} className="card news-item" data-testid="news-item">
          {n.image?.url && <img className="news-img" src={`${NEWS_IMAGE_ORIGIN}${n.image.url}`} alt="" loading="lazy" />}
          <div className="news-text">
            <div className="news-title clamp2">{n.title}</div>
            <div className="small faint">{newsLine(n)}</div>
          </div>
        </div>
      ))}
    </div>
  );
}

export function HomePage() {
  return (
    <div className="page home" data-testid="home-page">
      <Hero />
      <Figures />
      <Features />
      <div className="home-lower">
        <Recent />
        <News />
      </div>
    </div>
  );
}
