import { useState, type FormEvent } from "react";
import { Bug, CircleCheck, LifeBuoy, Lightbulb, Send, type LucideIcon } from "lucide-react";
import { commandApi } from "../api/commands";
import { buildReport, instanceDescription, reportProblem, systemDescription, type SupportCategory } from "../lib/support";
import { selectedInstance } from "../state/reducer";
import { useApp } from "../state/AppState";
import { useAction } from "../state/useCommand";

const CATEGORIES: { id: SupportCategory; label: string; description: string; icon: LucideIcon }[] = [
  { id: "bug", label: "Report a bug", description: "Something crashed, broke, or looks wrong", icon: Bug },
  { id: "support", label: "Support", description: "Need help with your account, mods, or launcher", icon: LifeBuoy },
  { id: "suggestion", label: "Suggestion", description: "Share an idea for a new feature or cosmetic", icon: Lightbulb },
];

export function SupportPage() {
  const { accounts, instances, selected, system, toast } = useApp();
  const [category, setCategory] = useState<SupportCategory>("bug");
  const [title, setTitle] = useState("");
  const [message, setMessage] = useState("");
  const [contact, setContact] = useState("");
  const [reference, setReference] = useState<string | null>(null);

  const account = accounts.accounts.find((a) => a.id === accounts.active) ?? null;
  const inst = selectedInstance({ selected, instances });
  const chosen = CATEGORIES.find((c) => c.id === category)!;
  const bug = category === "bug";

  const sending = useAction(async () => {
    const ref = await commandApi.sendSupport(buildReport({ category, title, message, contact }, account, system, inst));
    setReference(ref);
    setTitle("");
    setMessage("");
    toast(`Sent! Reference #${ref}`, "success");
  });
  const send = (e: FormEvent) => {
    e.preventDefault();
    const problem = reportProblem(title, message);
    if (problem) { toast(problem, "error"); return; }
    void sending.run();
  };

  return (
    <div className="page" data-testid="support-page">
      <div className="page-head">
        <div>
          <h1>Support &amp; Bug Reports</h1>
          <p>Message the Pebblehorn team directly or report a bug so we can fix it fast.</p>
        </div>
      </div>
      {reference !== null && (
        <div className="card padded support-sent" data-testid="support-sent">
          <CircleCheck size={22} className="accent-text" />
          <div className="support-sent-text">
            <b>Message received (Ref: #{reference})</b>
            <span className="muted small">Thanks! Our team got your message with your launcher details attached.</span>
          </div>
          <button className="btn ghost sm" data-testid="support-dismiss" onClick={() => setReference(null)}>Dismiss</button>
        </div>
      )}
      <div className="tabs icon-tabs support-tabs" role="tablist">
        {CATEGORIES.map(({ id, label, icon: Icon }) => (
          <button key={id} type="button" role="tab" className={category === id ? "tab active" : "tab"} aria-selected={category === id}
                  data-testid={`support-cat-${id}`} onClick={() => setCategory(id)}>
            <Icon size={15} />{label}
          </button>
        ))}
      </div>
      <form className="card padded support-form" data-testid="support-form" onSubmit={send}>
        <p className="muted small support-about">{chosen.description}</p>
        <label className="field">
          <span className="field-label">Subject</span>
          <input className="input" required maxLength={120} value={title} data-testid="support-title"
                 placeholder={bug ? "Example: Game crashed when opening Wardrobe" : "Short summary of your message"}
                 onChange={(e) => setTitle(e.target.value)} />
        </label>
        <label className="field">
          <span className="field-label">Details</span>
          <textarea className="support-details" required rows={6} maxLength={2000} value={message} data-testid="support-message"
                    placeholder={bug ? "What happened? What steps caused it?" : "Write your message here..."}
                    onChange={(e) => setMessage(e.target.value)} />
        </label>
        <label className="field">
          <span className="field-label">Discord username or email (optional, so we can reply)</span>
          <input className="input" maxLength={120} value={contact} data-testid="support-contact"
                 placeholder="e.g. yourname on Discord" onChange={(e) => setContact(e.target.value)} />
        </label>
        <div className="support-foot">
          <span className="small faint support-attached" data-testid="support-attached">
            Attached automatically: v{system?.version ?? "?"} · {systemDescription(system)} · {account?.username ?? "No account"} · {instanceDescription(inst)}
          </span>
          <button type="submit" className="btn primary" data-testid="support-send" disabled={sending.busy}>
            {sending.busy ? <><span className="spinner ink" />Sending...</> : <><Send size={16} />Send message</>}
          </button>
        </div>
      </form>
    </div>
  );
}
