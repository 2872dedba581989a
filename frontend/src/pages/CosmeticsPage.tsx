import { useState, type ReactNode } from "react";
import {
  Check, Crown, Droplets, Feather, Flame, Flower, Gem, Heart, Music, Orbit, Shirt, Smile, Snowflake, Sparkles, Star, Sun,
  Wand, WandSparkles, Zap, type LucideIcon,
} from "lucide-react";
import { commandApi } from "../api/commands";
import type { CatalogItem, Loadout, Wardrobe } from "../api/types";
import {
  cosmeticPicture, emoteName, equippedCount, itemsOfKind, wheelSlotOffset, withItem, withWheelSlot,
  type ItemKind,
} from "../lib/wardrobe";
import { useAction, useLoad } from "../state/useCommand";

type Tab = ItemKind | "emotes";

const TABS: { id: Tab; label: string; icon: LucideIcon }[] = [
  { id: "cape", label: "Capes", icon: Shirt },
  { id: "hat", label: "Hats", icon: Crown },
  { id: "wings", label: "Wings", icon: Feather },
  { id: "effect", label: "Effects", icon: Sparkles },
  { id: "emotes", label: "Emotes", icon: Smile },
];

export const EFFECT_ICONS: Record<string, LucideIcon> = {
  effect_sparkles: Sparkles,
  effect_hearts: Heart,
  effect_embers: Flame,
  effect_notes: Music,
  effect_snow: Snowflake,
  effect_soul: Flame,
  effect_cherry: Flower,
  effect_flames: Flame,
  effect_portal: Orbit,
  effect_enchant: WandSparkles,
  effect_bubbles: Droplets,
  effect_electric: Zap,
  effect_glow: Sun,
  effect_totem: Gem,
  effect_crit: Star,
};

function ItemPicture({ item }: { item: CatalogItem }) {
  const Icon = Object.prototype.hasOwnProperty.call(EFFECT_ICONS, item.id) ? EFFECT_ICONS[item.id] : null;
  if (Icon) return <Icon size={44} className="accent-text" data-testid="cosmetic-icon" />;
  return <img className="cosmetic-img" src={cosmeticPicture(item.id)} alt={item.name} draggable={false} />;
}

function ItemCard({ picture, name, on, onClick }: { picture: ReactNode; name: string; on: boolean; onClick: () => void }) {
  return (
    <button className={on ? "card cosmetic on" : "card cosmetic"} data-testid="cosmetic" aria-pressed={on} onClick={onClick}>
      {/* the caption names the item; its picture would name it a second time */}
      <div className="cosmetic-pic" aria-hidden="true">{picture}</div>
      <div className="cosmetic-caption">
        <span className="ellipsis">{name}</span>
        {on && <Check size={14} className="accent-text" data-testid="cosmetic-check" />}
      </div>
    </button>
  );
}

function ItemGrid({ wardrobe, tab, save }: { wardrobe: Wardrobe; tab: ItemKind; save: (l: Loadout) => void }) {
  const worn = wardrobe.loadout[tab];
  return (
    <div className="cosmetic-grid" data-testid="cosmetic-grid">
      <ItemCard picture={<span className="faint">None</span>} name="None" on={worn == null}
                onClick={() => save(withItem(wardrobe.loadout, tab, null))} />
      {itemsOfKind(wardrobe.catalog, tab).map((item) => (
        <ItemCard key={item.id} picture={<ItemPicture item={item} />} name={item.name} on={worn === item.id}
                  onClick={() => save(withItem(wardrobe.loadout, item.type as ItemKind, item.id))} />
      ))}
    </div>
  );
}

interface EmotesProps { wardrobe: Wardrobe; slot: number | null; setSlot: (s: number | null) => void; save: (l: Loadout, after?: () => void) => void }

function EmoteWheel({ wardrobe, slot, setSlot }: Omit<EmotesProps, "save">) {
  const wheel = wardrobe.loadout.wheel;
  return (
    <div className="card padded emote-card">
      <h3>Emote wheel</h3>
      <p className="muted small" data-testid="wheel-help">
        Hold <b>B</b> in game, point, release. {slot === null ? "Click a slot to change it." : `Choose an emote for slot ${slot + 1}.`}
      </p>
      <div className="wheel" data-testid="wheel">
        <div className="wheel-hub">B</div>
        {wheel.map((id, k) => {
          const { x, y } = wheelSlotOffset(k, wheel.length);
          return (
            <button key={k} className={slot === k ? "wheel-slot on" : "wheel-slot"} data-testid="wheel-slot"
                    aria-pressed={slot === k} style={{ left: `calc(50% + ${x}px)`, top: `calc(50% + ${y}px)` }}
                    onClick={() => setSlot(slot === k ? null : k)}>
              <span className="faint">{k + 1}</span> {emoteName(wardrobe.emotes, id)}
            </button>
          );
        })}
      </div>
    </div>
  );
}

function EmoteList({ wardrobe, slot, save, setSlot }: EmotesProps) {
  const put = (id: string) => {
    if (slot !== null) save(withWheelSlot(wardrobe.loadout, slot, id), () => setSlot(null));
  };
  return (
    <div className="card padded emote-card">
      <h3>All emotes</h3>
      <div className="emote-list">
        {wardrobe.emotes.map((e) => (
          <div className="emote-row" key={e.id} data-testid="emote-row">
            <Smile size={16} className="faint" />
            <b className="ellipsis">{e.name}</b>
            {wardrobe.loadout.wheel.includes(e.id) && <span className="chip accent">On wheel</span>}
            <button className="btn sm" data-testid="emote-put" disabled={slot === null} onClick={() => put(e.id)}>
              {slot === null ? "Pick a slot" : `Put in slot ${slot + 1}`}
            </button>
          </div>
        ))}
      </div>
    </div>
  );
}

export function CosmeticsPage() {
  const [tab, setTab] = useState<Tab>("cape");
  const [slot, setSlot] = useState<number | null>(null);
  const { data: wardrobe, setData: setWardrobe, ended } = useLoad(() => commandApi.wardrobe(), []);

  const saving = useAction(async (loadout: Loadout, after?: () => void) => {
    const stored = await commandApi.saveWardrobe(loadout);
    setWardrobe((w) => (w ? { ...w, loadout: stored } : w));
    after?.();
  });
  const save = saving.run;

  if (!wardrobe) {
    return <div className="page" data-testid="cosmetics-page"><div className="center pad" data-testid="cosmetics-loading"><span className={ended ? "spinner still" : "spinner"} /></div></div>;
  }
  return (
    <div className="page" data-testid="cosmetics-page">
      <div className="page-head">
        <div>
          <h1>Cosmetics</h1>
          <p>Capes, hats, wings, effects and emotes. They show on your player in game, and other Pebblehorn players see them too.</p>
        </div>
        <div className="page-actions">
          <span className="chip accent" data-testid="cosmetics-count">{equippedCount(wardrobe.loadout)} equipped</span>
        </div>
      </div>
      <div className="tabs icon-tabs cosmetic-tabs" role="tablist">
        {TABS.map(({ id, label, icon: Icon }) => (
          <button key={id} role="tab" className={tab === id ? "tab active" : "tab"} aria-selected={tab === id}
                  data-testid={`cosmetics-tab-${id}`} onClick={() => { setTab(id); setSlot(null); }}>
            <Icon size={15} />{label}
          </button>
        ))}
      </div>
      {tab === "emotes" ? (
        <>
          <div className="emote-cards">
            <EmoteWheel wardrobe={wardrobe} slot={slot} setSlot={setSlot} />
            <EmoteList wardrobe={wardrobe} slot={slot} setSlot={setSlot} save={save} />
          </div>
          <p className="hint">Preview any emote on your own character in game: Right Shift, then Wardrobe, then Emotes.</p>
        </>
      ) : <ItemGrid wardrobe={wardrobe} tab={tab} save={save} />}
      <div className="card padded cosmetics-note">
        <Wand size={20} className="accent-text" />
        <p className="muted">
          Works with the <b>Pebblehorn</b> version type. Changes apply in game within about 2 seconds, even while you are playing.
          To show your cosmetics to other players, set the Pebblehorn sync server in Settings, Accounts &amp; online, and sign in
          with Microsoft. Offline profiles see their own cosmetics only.
        </p>
      </div>
    </div>
  );
}
