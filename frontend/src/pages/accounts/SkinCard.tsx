import { useMemo, useState } from "react";
import { RotateCcw, Upload } from "lucide-react";
import { commandApi } from "../../api/commands";
import { openDialog } from "../../api/platform";
import type { Account, SkinInfo } from "../../api/types";
import { SkinPreview } from "../../components/SkinPreview";
import { Toggle } from "../../components/Toggle";
import { errorText } from "../../lib/format";
import { skinPictureUrl } from "../../lib/skin";
import { useApp } from "../../state/AppState";
import { useAction, useLoad } from "../../state/useCommand";

const MICROSOFT_LINE = "Uploads straight to your Minecraft account, so it shows everywhere: every launcher and every server.";
const OFFLINE_LINE = "Offline profiles have no Mojang skin. Pebblehorn keeps it locally and adds CustomSkinLoader to modded instances so you see it in game.";

/** The skin panel of one account: preview, upload with the arm model, reset. */
export function SkinCard({ account }: { account: Account }) {
  const { toast } = useApp();
  const [slim, setSlim] = useState(false);
  const [refused, setRefused] = useState<string | null>(null);
  const microsoft = account.kind === "microsoft";

  const { data: info, setData: setInfo, ended } = useLoad(() => commandApi.getSkin(account.id), [account.id],
    { clear: true, onReply: (next) => setSlim(!!next.slim) });
  const take = (next: SkinInfo) => { setInfo(next); setSlim(!!next.slim); };

  // A new address per skin answer, so a replaced local file is never shown from the cache.
  const src = useMemo(() => skinPictureUrl(info), [info]);

  // A refusal also stays on the card; the card shows the skin really in use
  // again before it takes the next upload.
  const upload = useAction(async (chosen: string) => {
    setRefused(null);
    try {
      take(await commandApi.uploadSkin(account.id, chosen, slim));
    } catch (e) {
      const reason = errorText(e);
      setRefused(reason);
      toast(reason, "error");
      await commandApi.getSkin(account.id).then(setInfo, () => {});
      return;
    }
    toast(microsoft ? "Skin uploaded to your Minecraft account" : "Skin saved. It shows in game on Fabric, Quilt, Forge and NeoForge instances.", "success");
  });
  const pickAndUpload = async () => {
    const chosen = await openDialog({ multiple: false, filters: [{ name: "Minecraft skin", extensions: ["png"] }] })
      .catch(() => null);
    if (typeof chosen === "string") await upload.run(chosen);
  };

  const reset = useAction(async () => {
    setRefused(null);
    take(await commandApi.resetSkin(account.id));
    toast("Skin reset", "success");
  });
  const busy = upload.busy || reset.busy;

  return (
    <div className="card padded skin-card" data-testid="skin-card">
      <div className="skin-panel">
        {!info ? <span className={ended ? "spinner still" : "spinner"} data-testid="skin-loading" />
          : src ? <SkinPreview src={src} slim={slim} />
          : <span className="small faint">Default skin</span>}
      </div>
      <div className="skin-side">
        <h3>Skin for {account.username}</h3>
        <p className="muted">{microsoft ? MICROSOFT_LINE : OFFLINE_LINE}</p>
        <div className="set-row">
          <div>
            <div className="set-title">Slim arms (Alex model)</div>
            <div className="set-desc">Use for skins drawn with 3-pixel-wide arms.</div>
          </div>
          <Toggle on={slim} onChange={setSlim} label="Slim arms" testId="skin-slim" />
        </div>
        <div className="skin-actions">
          <button className="btn primary" data-testid="skin-upload" disabled={busy} onClick={() => { void pickAndUpload(); }}>
            {busy ? <span className="spinner ink" /> : <Upload size={16} />}Upload skin (.png)
          </button>
          <button className="btn" data-testid="skin-reset" disabled={busy || !info || (!info.url && !info.localPath)} onClick={() => { void reset.run(); }}>
            <RotateCcw size={16} />Reset to default
          </button>
        </div>
        {refused && <p className="skin-refused c-danger small" role="alert" data-testid="skin-refused">{refused}</p>}
        <p className="hint">64x64 (or classic 64x32) PNG, up to 1 MB.</p>
      </div>
    </div>
  );
}
