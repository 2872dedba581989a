import { useRef, useState } from "react";
import { Check, Copy, ExternalLink, ShieldCheck, Trash2, UserPlus, WifiOff } from "lucide-react";
import { commandApi } from "../api/commands";
import { openUrl } from "../api/platform";
import type { AccountStore, DeviceCode } from "../api/types";
import { AccountAvatar } from "../components/AccountAvatar";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { EmptyState } from "../components/EmptyState";
import { focusWhenShown } from "../components/focusWhenShown";
import { Modal } from "../components/Modal";
import { useRemovalFocus } from "../components/removalFocus";
import { useApp } from "../state/AppState";
import { useAction } from "../state/useCommand";
import { SkinCard } from "./accounts/SkinCard";

export const OFFLINE_NAME = /^[A-Za-z0-9_]{3,16}$/;

function DeviceCodeDialog({ code }: { code: DeviceCode }) {
  const { toast } = useApp();
  const copy = useAction(async () => {
    const clip = navigator.clipboard;
    if (!clip) { toast("The clipboard is not available", "error"); return; }
    await clip.writeText(code.user_code);
  });
  return (
    <Modal title="Sign in with Microsoft" onClose={() => {}}>
      <p className="muted">A browser window opened at <b>{code.verification_uri}</b>. Enter this code there and approve the sign-in:</p>
      <div className="device-code" data-testid="device-code"
           onClick={(e) => window.getSelection()?.selectAllChildren(e.currentTarget)}>{code.user_code}</div>
      <div className="device-actions">
        <button className="btn" data-testid="device-copy" onClick={() => { void copy.run(); }}><Copy size={16} />Copy code</button>
        <button className="btn ghost" data-testid="device-open" onClick={() => { openUrl(code.verification_uri).catch(() => {}); }}>
          <ExternalLink size={16} />Open page again
        </button>
      </div>
      <div className="device-wait muted"><span className="spinner" />Waiting for you to finish in the browser...</div>
    </Modal>
  );
}

function OfflineDialog({ onClose, onAdded }: { onClose: () => void; onAdded: (store: AccountStore) => void }) {
  const [name, setName] = useState("");
  // The name as it is stored: the spaces around it are not part of it.
  const wanted = name.trim();
  const valid = OFFLINE_NAME.test(wanted);
  const add = useAction(async () => {
    onAdded(await commandApi.addOffline(wanted));
  });
  const submit = () => { if (valid) void add.run(); };
  const footer = (
    <>
      <button className="btn ghost" onClick={onClose}>Cancel</button>
      <button className="btn primary" data-testid="offline-add" disabled={!valid} onClick={submit}>Add profile</button>
    </>
  );
  return (
    <Modal title="Offline profile" onClose={onClose} footer={footer}>
      <label className="field">
        <span className="field-label">Username</span>
        <input className="input" ref={focusWhenShown} maxLength={16} value={name} data-testid="offline-name"
               onChange={(e) => setName(e.target.value)} onKeyDown={(e) => { if (e.key === "Enter") submit(); }} />
        <span className="hint">3-16 characters: letters, numbers, underscores.</span>
      </label>
      <p className="hint">Offline profiles work in singleplayer, on LAN, and on servers set to offline mode. They cannot join online-mode servers (Hypixel and most public servers), and they do not bypass Minecraft ownership.</p>
    </Modal>
  );
}

export function AccountsPage() {
  const { accounts, settings, setAccounts, toast } = useApp();
  const [device, setDevice] = useState<DeviceCode | null>(null);
  const [offlineOpen, setOfflineOpen] = useState(false);
  const [removing, setRemoving] = useState<string | null>(null);
  const active = accounts.accounts.find((a) => a.id === accounts.active) ?? null;
  // After a removal the focus goes to the next row's Remove, else the previous one's, else the heading.
  const list = useRef<HTMLDivElement>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const keepFocus = useRemovalFocus(accounts.accounts.map((a) => a.id),
    (i) => list.current?.querySelectorAll<HTMLElement>("[data-testid=account-remove]")[i]?.focus(),
    () => heading.current?.focus());

  const signIn = useAction(async () => {
    try {
      if (settings?.microsoftClientId) {
        const code = await commandApi.microsoftBegin();
        setDevice(code);
        openUrl(code.verification_uri).catch(() => {});
        setAccounts(await commandApi.microsoftFinish(code));
      } else {
        setAccounts(await commandApi.microsoftLogin());
      }
      toast("Signed in with Microsoft", "success");
    } finally {
      setDevice(null);
    }
  });

  const use = useAction(async (id: string) => { setAccounts(await commandApi.setActiveAccount(id)); });
  const remove = useAction(async (id: string) => {
    setAccounts(await commandApi.removeAccount(id));
    setRemoving(null);
  });

  return (
    <div className="page" data-testid="accounts-page">
      <div className="page-head">
        <div>
          <h1 tabIndex={-1} ref={heading}>Accounts</h1>
          <p>Sign in with Microsoft to play on online servers. Offline profiles are only for servers that allow offline mode.</p>
        </div>
        <div className="page-actions">
          <button className="btn" data-testid="accounts-offline" onClick={() => setOfflineOpen(true)}><WifiOff size={16} />Offline profile</button>
          <button className="btn primary" data-testid="accounts-signin" disabled={signIn.busy} onClick={() => { void signIn.run(); }}>
            {signIn.busy ? <span className="spinner ink" /> : <ShieldCheck size={16} />}Sign in with Microsoft
          </button>
        </div>
      </div>
      {active && <SkinCard key={active.id} account={active} />}
      <div className="card account-list" data-testid="account-list" ref={list}>
        {accounts.accounts.length === 0 ? (
          <EmptyState icon={<UserPlus size={40} className="faint" />} title="No accounts yet"
                      text="Add a Microsoft account, or an offline profile for LAN and offline-mode servers." />
        ) : accounts.accounts.map((a) => (
          <div className="list-row account-row" key={a.id} data-testid="account-row">
            <AccountAvatar account={a} />
            <div className="account-main">
              <div className="account-name ellipsis">{a.username}</div>
              <div className="mono small faint ellipsis">{a.uuid}</div>
            </div>
            {a.kind === "microsoft" ? <span className="chip ok">Microsoft</span> : <span className="chip">Offline</span>}
            {a.id === accounts.active
              ? <span className="chip accent" data-testid="account-active"><Check size={12} />Active</span>
              : <button className="btn sm" data-testid="account-use" onClick={() => { void use.run(a.id); }}>Use</button>}
            <button className="btn ghost icon sm" title="Remove" aria-label={`Remove ${a.username}`} data-testid="account-remove"
                    onClick={() => setRemoving(a.id)}><Trash2 size={15} /></button>
          </div>
        ))}
      </div>
      <p className="hint">Pebblehorn never sees your Microsoft password. Sign-in happens on Microsoft's own page; the refresh token is kept in your system's credential store (Windows Credential Manager, macOS Keychain, or Secret Service on Linux), never in a plain file.</p>
      {device && <DeviceCodeDialog code={device} />}
      {offlineOpen && <OfflineDialog onClose={() => setOfflineOpen(false)} onAdded={(store) => {
        setAccounts(store);
        const added = store.accounts.find((a) => a.id === store.active);
        toast(added ? `Added offline profile ${added.username}` : "Added offline profile", "success");
        setOfflineOpen(false);
      }} />}
      {removing && (
        <ConfirmDialog title="Remove account?" confirmText="Remove" onCancel={() => setRemoving(null)} onConfirm={() => { keepFocus(removing); void remove.run(removing); }}>
          This signs the account out of Pebblehorn and deletes its saved token from the credential store. Your worlds and instances are not affected.
        </ConfirmDialog>
      )}
    </div>
  );
}
