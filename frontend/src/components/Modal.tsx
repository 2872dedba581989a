import { useId, useRef, type ReactNode } from "react";
import { X } from "lucide-react";
import { useDialogLayer } from "./dialogLayer";

interface Props {
  title: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  wide?: boolean;
}

export function Modal({ title, onClose, children, footer, wide }: Props) {
  const dialog = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useDialogLayer(dialog, onClose);
  return (
    <div className="modal-backdrop" data-testid="modal-backdrop"
         onMouseDown={(e) => { if (e.target === e.currentTarget) onClose(); }}>
      <div className={wide ? "modal wide" : "modal"} role="dialog" aria-modal="true" aria-labelledby={titleId}
           tabIndex={-1} ref={dialog}>
        <div className="modal-head">
          <h2 id={titleId}>{title}</h2>
          <button className="btn ghost icon sm" aria-label="Close" onClick={onClose}><X size={16} /></button>
        </div>
        <div className="modal-body">{children}</div>
        {footer !== undefined && <div className="modal-foot">{footer}</div>}
      </div>
    </div>
  );
}
