import { useState } from "react";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { describe, expect, it, vi } from "vitest";
import { AccountAvatar } from "../src/components/AccountAvatar";
import { InstanceIcon } from "../src/components/InstanceIcon";
import { Modal } from "../src/components/Modal";
import { Toggle } from "../src/components/Toggle";
import { applyLook } from "../src/state/look";

describe("Modal", () => {
  it("closes on Escape and on a press that starts on the backdrop only", () => {
    const onClose = vi.fn();
    render(<Modal title="Delete" onClose={onClose}><p>body</p></Modal>);
    const dialog = screen.getByRole("dialog");
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    fireEvent.mouseDown(screen.getByText("body"));
    fireEvent.mouseUp(screen.getByTestId("modal-backdrop"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByTestId("modal-backdrop"));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it("is labelled by its title, takes focus, keeps Tab inside and gives focus back when it closes", () => {
    function Opener() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>Open</button>
          <button>Behind</button>
          {open && (
            <Modal title="Rename" onClose={() => setOpen(false)} footer={<button onClick={() => setOpen(false)}>Done</button>}>
              <input aria-label="Name" />
            </Modal>
          )}
        </>
      );
    }
    render(<Opener />);
    const opener = screen.getByRole("button", { name: "Open" });
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole("dialog", { name: "Rename" });
    const name = screen.getByRole("textbox", { name: "Name" });
    expect(document.activeElement).toBe(name);
    const done = screen.getByRole("button", { name: "Done" });
    const close = screen.getByRole("button", { name: "Close" });
    // In document order the head's Close comes first and Done last.
    done.focus();
    fireEvent.keyDown(done, { key: "Tab" });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(close, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(done);
    screen.getByRole("button", { name: "Behind" }).focus();
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(dialog.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  // WebKitGTK reports a real Shift+Tab as the key "Unidentified" on the Tab key.
  it.each([
    ["Tab", { key: "Tab" }, "Done", "Close"],
    ["Shift+Tab", { key: "Tab", shiftKey: true }, "Close", "Done"],
    ["Tab as WebKitGTK reports it", { key: "Unidentified", code: "Tab" }, "Done", "Close"],
    ["Shift+Tab as WebKitGTK reports it", { key: "Unidentified", code: "Tab", shiftKey: true }, "Close", "Done"],
  ])("%s at the dialog's edge wraps to its other end", (_what, key, from, to) => {
    render(<Modal title="Rename" onClose={() => {}} footer={<button>Done</button>}><input aria-label="Name" /></Modal>);
    const start = screen.getByRole("button", { name: from });
    start.focus();
    const passed = fireEvent.keyDown(start, key);
    expect(passed).toBe(false);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: to }));
  });

  it("makes everything behind the dialog inert but the title bar and the dock, and gives it all back", async () => {
    function Shell() {
      const [open, setOpen] = useState(false);
      const [late, setLate] = useState(false);
      return (
        <div className="shell">
          <header data-testid="titlebar" data-over-dialogs><button>Minimise</button></header>
          <nav data-testid="nav"><button>Home</button></nav>
          <main data-testid="main">
            <div data-testid="page"><button onClick={() => setOpen(true)}>Open</button></div>
            {late && <div data-testid="late">late</div>}
            {open && (
              <Modal title="Rename" onClose={() => setOpen(false)}>
                <button onClick={() => setLate(true)}>Add behind</button>
              </Modal>
            )}
          </main>
          <footer data-testid="playbar"><button>PLAY</button></footer>
          <div data-testid="dock" data-over-dialogs />
        </div>
      );
    }
    render(<Shell />);
    const inert = () => ["titlebar", "nav", "page", "late", "playbar", "dock"]
      .filter((id) => screen.queryByTestId(id)?.hasAttribute("inert"));
    const opener = screen.getByRole("button", { name: "Open" });
    opener.focus();
    fireEvent.click(opener);
    expect(inert()).toEqual(["nav", "page", "playbar"]);
    expect(screen.getByRole("dialog").closest("[inert]")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Add behind" }));
    await waitFor(() => expect(inert()).toEqual(["nav", "page", "late", "playbar"]));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(inert()).toEqual([]);
    expect(document.activeElement).toBe(opener);
  });

  it("gives focus back to its opener when a field of its own takes the focus first", () => {
    function Opener() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>Open</button>
          {open && <Modal title="Name" onClose={() => setOpen(false)}><input aria-label="Name" autoFocus /></Modal>}
        </>
      );
    }
    render(<Opener />);
    const opener = screen.getByRole("button", { name: "Open" });
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Name" }));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(document.activeElement).toBe(opener);
  });

  it("gives focus back to an opener that is disabled while the dialog closes once it is enabled again", async () => {
    function Busy() {
      const [open, setOpen] = useState(false);
      const [busy, setBusy] = useState(false);
      return (
        <>
          <button disabled={busy} onClick={() => { setBusy(true); setOpen(true); }}>Sign in</button>
          {open && <Modal title="Code" onClose={() => {}}><button onClick={() => setOpen(false)}>Finish</button></Modal>}
          {busy && !open && <button onClick={() => setBusy(false)}>Free</button>}
        </>
      );
    }
    render(<Busy />);
    const signIn = screen.getByRole("button", { name: "Sign in" });
    signIn.focus();
    fireEvent.click(signIn);
    fireEvent.click(screen.getByRole("button", { name: "Finish" }));
    expect(document.activeElement).not.toBe(signIn);
    fireEvent.click(screen.getByRole("button", { name: "Free" }));
    await waitFor(() => expect(document.activeElement).toBe(signIn));
  });

  it("moves the focus to its first control when the focused one goes away inside it", async () => {
    function Steps() {
      const [step, setStep] = useState(1);
      return (
        <Modal title="Steps" onClose={() => {}}>
          {step === 1 ? <button onClick={() => setStep(2)}>Pick</button> : <input aria-label="Name" />}
        </Modal>
      );
    }
    render(<Steps />);
    const pick = screen.getByRole("button", { name: "Pick" });
    expect(document.activeElement).toBe(pick);
    fireEvent.click(pick);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Name" })));
  });

  it("hands Escape to the topmost of two dialogs only", () => {
    const outer = vi.fn();
    const inner = vi.fn();
    render(<Modal title="Outer" onClose={outer}><Modal title="Inner" onClose={inner}>x</Modal></Modal>);
    fireEvent.keyDown(window, { key: "Escape" });
    expect([outer.mock.calls.length, inner.mock.calls.length]).toEqual([0, 1]);
    expect(screen.getByRole("dialog", { name: "Inner" }).contains(document.activeElement)).toBe(true);
  });

  it.each([
    [false, "fade-in 0.15s ease", "modal-in 0.2s var(--ease)"],
    [true, "none", "none"],
  ])("with Reduce motion %s the backdrop animates as %j and the dialog as %j", (reduceMotion, backdrop, dialog) => {
    const sheet = document.createElement("style");
    sheet.textContent = readFileSync("src/styles/components.css", "utf8");
    document.head.appendChild(sheet);
    try {
      applyLook({ theme: "dark", accent: "#e8a33d", reduceMotion });
      render(<Modal title="Delete" onClose={() => {}}><p>body</p></Modal>);
      expect(getComputedStyle(screen.getByTestId("modal-backdrop")).animation).toBe(backdrop);
      expect(getComputedStyle(screen.getByRole("dialog")).animation).toBe(dialog);
    } finally {
      sheet.remove();
    }
  });

  it("shows a foot only when given", () => {
    const { container, rerender } = render(<Modal title="t" onClose={() => {}}>x</Modal>);
    expect(container.querySelector(".modal-foot")).toBeNull();
    rerender(<Modal title="t" onClose={() => {}} footer={<button>OK</button>}>x</Modal>);
    expect(container.querySelector(".modal-foot")!.textContent).toBe("OK");
  });
});

describe("Toggle", () => {
  it("is a labelled switch that asks for the opposite state", () => {
    const onChange = vi.fn();
    render(<Toggle on={true} onChange={onChange} label="Show snapshots" />);
    const sw = screen.getByRole("switch", { name: "Show snapshots" });
    expect(sw.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(sw);
    expect(onChange).toHaveBeenCalledWith(false);
  });
});

describe("pictures", () => {
  it.each([
    ["https://cdn.modrinth.com/data/x/icon.png", "img"],
    ["http://cdn.modrinth.com/data/x/icon.png", "S"],
    ["javascript:alert(1)", "S"],
    [null, "S"],
  ])("InstanceIcon with icon %s shows %s", (icon, shown) => {
    const { container } = render(<InstanceIcon inst={{ name: "survival", icon }} />);
    if (shown === "img") expect(container.querySelector("img")!.getAttribute("src")).toBe(icon);
    else expect(container.textContent).toBe(shown);
  });

  it.each([
    [null, "?"],
    [{ id: "1", kind: "offline", username: "steve", uuid: "0".repeat(32) }, "ST"],
  ])("AccountAvatar of %o shows %s", (account, text) => {
    const { container } = render(<AccountAvatar account={account} />);
    expect(container.textContent).toBe(text);
  });

  it("shows a Microsoft player's head", () => {
    const uuid = "069a79f444e94726a5befca90e38aaf5";
    const { container } = render(<AccountAvatar account={{ id: "1", kind: "microsoft", username: "Notch", uuid }} />);
    expect(container.querySelector("img")!.getAttribute("src")).toBe(`https://mc-heads.net/avatar/${uuid}/64`);
  });
});
