import type { ReactNode } from "react";
import { Modal } from "./Modal";

/** Asks before a destructive action; the question names the thing it acts on. */
export function ConfirmDialog({ title, children, onCancel, onConfirm, confirmText = "Delete permanently" }: {
  title: string; children: ReactNode; onCancel: () => void; onConfirm: () => void; confirmText?: string;
}) {
  const footer = (
    <>
      <button className="btn ghost" data-testid="confirm-cancel" onClick={onCancel}>Cancel</button>
      <button className="btn danger solid" data-testid="confirm-ok" onClick={onConfirm}>{confirmText}</button>
    </>
  );
  return <Modal title={title} onClose={onCancel} footer={footer}><p className="confirm-text">{children}</p></Modal>;
}
