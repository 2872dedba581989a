import { useState } from "react";
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { AccountAvatar } from "../src/components/AccountAvatar";
import { InstanceIcon } from "../src/components/InstanceIcon";
import { Modal } from "../src/components/Modal";
import { Toggle } from "../src/components/Toggle";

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

  it("hands Escape to the topmost of two dialogs only", () => {
    const outer = vi.fn();
    const inner = vi.fn();
    render(<Modal title="Outer" onClose={outer}><Modal title="Inner" onClose={inner}>x</Modal></Modal>);
    fireEvent.keyDown(window, { key: "Escape" });
    expect([outer.mock.calls.length, inner.mock.calls.length]).toEqual([0, 1]);
    expect(screen.getByRole("dialog", { name: "Inner" }).contains(document.activeElement)).toBe(true);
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
