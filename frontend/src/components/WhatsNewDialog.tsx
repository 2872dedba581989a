import { useEffect, useState } from "react";
import { Sparkles } from "lucide-react";
import { BrandLogo } from "./BrandLogo";
import { Modal } from "./Modal";
import { changelogFor, LAST_SEEN_KEY, PENDING_KEY } from "../lib/changelog";
import { displayVersion } from "../lib/format";
import { useApp } from "../state/AppState";

interface Props {
  forceOpen?: boolean;
  onForceClose?: () => void;
}

function seenBefore(version: string): boolean {
  try {
    return localStorage.getItem(LAST_SEEN_KEY) === version;
  } catch {
    return true; // storage refused: never open by itself
  }
}

/** Once per version: what changed in it. The About page can open it on demand. */
export function WhatsNewDialog({ forceOpen = false, onForceClose }: Props) {
  const { system } = useApp();
  const version = system?.version ?? "";
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (version && !seenBefore(version)) setOpen(true);
  }, [version]);

  if (!version || !(open || forceOpen)) return null;

  const close = () => {
    setOpen(false);
    onForceClose?.();
    try {
      localStorage.setItem(LAST_SEEN_KEY, version);
      localStorage.removeItem(PENDING_KEY);
    } catch {
      // storage refused: nothing to remember
    }
  };
  const shown = displayVersion(version);
  return (
    <Modal
      title={<span className="whatsnew-title"><Sparkles size={18} className="accent-text" /> What's new in Pebblehorn v{shown}</span>}
      onClose={close}
      footer={<button className="btn primary" data-testid="whatsnew-ok" onClick={close}>Got it</button>}
    >
      <div className="whatsnew" data-testid="whatsnew-dialog">
        <div className="whatsnew-head">
          <BrandLogo size={44} />
          <div>
            <div className="whatsnew-version">Updated to <b>v{shown}</b></div>
            <div className="muted">Here's what was added and fixed in this update:</div>
          </div>
        </div>
        <ul className="whatsnew-list">
          {changelogFor(version).map((line, i) => <li key={i}>{line}</li>)}
        </ul>
      </div>
    </Modal>
  );
}
