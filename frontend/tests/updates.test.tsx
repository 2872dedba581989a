import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { WhatsNewDialog } from "../src/components/WhatsNewDialog";
import {
  CHANGELOG, FALLBACK_LINE, LAST_SEEN_KEY, PENDING_KEY, changelogFor, splitNotes, storePendingChangelog,
} from "../src/lib/changelog";
import { percentOf, progressText, UpdateGate } from "../src/shell/UpdateGate";
import { AppState } from "../src/state/AppState";
import { Fail, installFakeBridge, startupReplies, SYSTEM, type FakeBridge } from "./fakeBridge";

const MB = 1048576;
const check = (more: Record<string, unknown> = {}) =>
  ({ configured: true, available: false, current: "1.0.1", version: null, notes: null, error: null, ...more });

beforeEach(() => localStorage.clear());

describe("changelog", () => {
  it.each([
    ["- Faster start\n- Fixed skins; better news", ["Faster start", "Fixed skins", "better news"]],
    ["• one\r\n* two;three", ["one", "two;three"]],
    ["  \n;  \n", []],
    ["- -double", ["-double"]],
  ])("splits %j", (notes, lines) => expect(splitNotes(notes)).toEqual(lines));

  it("prefers pending notes only for a version the table does not know", () => {
    storePendingChangelog("1.2.0", "- First\n- Second; third");
    expect(changelogFor("1.2.0")).toEqual(["First", "Second", "third"]);
    storePendingChangelog("1.0.1", "Something else");
    expect(changelogFor("1.0.1")).toEqual(CHANGELOG["1.0.1"]);
    storePendingChangelog("1.3.0", "");
    expect(changelogFor("1.3.0")).toEqual([FALLBACK_LINE]);
    localStorage.setItem(PENDING_KEY, "{not json");
    expect(changelogFor("1.3.0")).toEqual([FALLBACK_LINE]);
  });
});

describe("WhatsNewDialog", () => {
  async function mount(version = "1.0.1") {
    installFakeBridge({ ...startupReplies(), system_info: { ...SYSTEM, version } });
    render(<AppState><WhatsNewDialog /></AppState>);
    await act(async () => {});
  }

  it("opens once for a new version and not again after Got it", async () => {
    storePendingChangelog("1.0.1", "ignored");
    await mount();
    expect(screen.getByRole("dialog").textContent).toContain("What's new in Pebblehorn v1.0.1");
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(CHANGELOG["1.0.1"]);
    fireEvent.click(screen.getByTestId("whatsnew-ok"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(localStorage.getItem(LAST_SEEN_KEY)).toBe("1.0.1");
    expect(localStorage.getItem(PENDING_KEY)).toBeNull();
    await mount();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows 1.0.0 as 1.0", async () => {
    await mount("1.0.0");
    expect(screen.getByRole("dialog").textContent).toContain("Updated to v1.0");
    expect(screen.getByRole("dialog").textContent).not.toContain("v1.0.0");
  });

  it("stays closed when storage refuses access", async () => {
    const spy = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => { throw new Error("denied"); });
    try {
      await mount();
      expect(screen.queryByRole("dialog")).toBeNull();
    } finally {
      spy.mockRestore();
    }
  });
});

describe("update gate", () => {
  it.each([
    [{ downloaded: 25 * MB, total: 50 * MB }, 50, "25.0 / 50.0 MB"],
    [{ downloaded: 60, total: 50 }, 100, "0.0 / 0.0 MB"],
    [{ downloaded: 5 * MB, total: null }, 0, "Starting download..."],
    [{ downloaded: 0, total: 0 }, 0, "0.0 / 0.0 MB"],
  ])("progress %o is %d percent, %s", (p, percent, text) => {
    expect(percentOf(p)).toBe(percent);
    expect(progressText(p)).toBe(text);
  });

  /** update_install stays pending until the returned function fails it. */
  function holdInstall(fake: FakeBridge): (error: unknown) => void {
    const bridge = window.__PEBBLEHORN__!;
    let fail: (error: unknown) => void = () => {};
    window.__PEBBLEHORN__ = {
      ...bridge,
      invoke: (cmd, args) => {
        if (cmd !== "update_install") return bridge.invoke(cmd, args);
        fake.calls.push({ cmd, args });
        return new Promise((_, reject) => { fail = reject; });
      },
    };
    return (error) => fail(error);
  }

  function mountGate(replies: Record<string, unknown>): FakeBridge {
    const fake = installFakeBridge(replies);
    render(<UpdateGate><div data-testid="app">app</div></UpdateGate>);
    return fake;
  }

  it.each([
    ["no update", check()],
    ["not configured", check({ configured: false })],
    ["a failed check", new Fail("offline")],
  ])("leaves the application usable after %s", async (_, reply) => {
    const fake = mountGate({ update_check: reply });
    await act(async () => {});
    expect(screen.getByTestId("app")).toBeTruthy();
    expect(screen.queryByTestId("update-gate")).toBeNull();
    expect(fake.callsOf("update_install")).toEqual([]);
  });

  it("stores the notes, installs at once and shows the download", async () => {
    const fake = installFakeBridge({
      update_check: check({ available: true, version: "1.2.0", notes: "**Faster** start\n<img src=x onerror=alert(1)>" }),
    });
    const finish = holdInstall(fake);
    render(<UpdateGate><div data-testid="app">app</div></UpdateGate>);
    await act(async () => {});
    expect(JSON.parse(localStorage.getItem(PENDING_KEY)!)).toEqual({ version: "1.2.0", notes: "**Faster** start\n<img src=x onerror=alert(1)>" });
    expect(fake.callsOf("update_install")).toEqual([{}]);
    expect(screen.getByTestId("update-versions").textContent).toBe("1.0.1 → 1.2.0. Pebblehorn restarts by itself when it is done.");
    expect(screen.getByTestId("update-size").textContent).toBe("Starting download...");
    expect(document.querySelector(".update-notes")!.textContent).toBe("Faster start");
    expect(document.querySelector(".update-notes img")).toBeNull();
    act(() => fake.emit("pb:update-progress", { downloaded: 25 * MB, total: 50 * MB }));
    expect(screen.getByTestId("update-size").textContent).toBe("25.0 / 50.0 MB");
    expect(screen.getByTestId("update-bar").style.width).toBe("50%");
    await act(async () => finish("Update failed: the package's signature does not verify"));
    expect(screen.getByText("Update needed")).toBeTruthy();
    expect(screen.getByTestId("update-error").textContent).toBe("Update failed: the package's signature does not verify");
  });

  it("tries again without a new check, or lets the player go on", async () => {
    const fake = mountGate({
      update_check: check({ available: true, version: "1.2.0" }),
      update_install: new Fail("Download request failed"),
    });
    await act(async () => {});
    expect(screen.getByTestId("update-error").textContent).toBe("Download request failed");
    holdInstall(fake);
    await act(async () => { fireEvent.click(screen.getByTestId("update-retry")); });
    expect(screen.queryByTestId("update-error")).toBeNull();
    expect(screen.getByTestId("update-versions").textContent).toContain("1.0.1 → 1.2.0");
    expect(fake.callsOf("update_check")).toHaveLength(1);
    expect(fake.callsOf("update_install")).toHaveLength(2);
  });

  it("starts the bar of a new attempt from nothing, not where the failed one ended", async () => {
    const fake = installFakeBridge({ update_check: check({ available: true, version: "1.2.0" }) });
    const fail = holdInstall(fake);
    render(<UpdateGate><div data-testid="app">app</div></UpdateGate>);
    await act(async () => {});
    act(() => fake.emit("pb:update-progress", { downloaded: 4 * MB, total: 4 * MB }));
    await act(async () => fail("Update failed: the package's signature does not verify"));
    holdInstall(fake);
    await act(async () => { fireEvent.click(screen.getByTestId("update-retry")); });
    expect(screen.getByTestId("update-size").textContent).toBe("Starting download...");
    expect(screen.getByTestId("update-bar").style.width).toBe("");
  });

  it("continues without updating after a failure", async () => {
    mountGate({ update_check: check({ available: true, version: "1.2.0" }), update_install: new Fail("offline") });
    await act(async () => {});
    fireEvent.click(screen.getByTestId("update-skip"));
    expect(screen.queryByTestId("update-gate")).toBeNull();
    expect(screen.getByTestId("app")).toBeTruthy();
  });

  it("Shift+Tab as WebKitGTK reports it wraps inside the gate, and all behind the gate, the title bar too, is inert", async () => {
    installFakeBridge({ update_check: check({ available: true, version: "1.2.0" }), update_install: new Fail("offline") });
    render(
      <UpdateGate>
        <header data-testid="titlebar" data-over-dialogs><button>Close window</button></header>
        <footer data-testid="playbar"><button>PLAY</button></footer>
      </UpdateGate>,
    );
    await act(async () => {});
    const retry = screen.getByTestId("update-retry");
    expect(document.activeElement).toBe(retry);
    expect(fireEvent.keyDown(retry, { key: "Unidentified", code: "Tab", shiftKey: true })).toBe(false);
    expect(document.activeElement).toBe(screen.getByTestId("update-skip"));
    expect(["titlebar", "playbar"].map((id) => screen.getByTestId(id).hasAttribute("inert"))).toEqual([true, true]);
    fireEvent.click(screen.getByTestId("update-skip"));
    expect(document.querySelectorAll("[inert]")).toHaveLength(0);
  });

  it("Escape on the gate leaves the What's new dialog underneath and the stored notes alone", async () => {
    installFakeBridge({
      ...startupReplies(), system_info: { ...SYSTEM, version: "1.0.1" },
      update_check: check({ available: true, version: "1.2.0", notes: "- Faster start" }),
      update_install: new Fail("offline"),
    });
    render(<UpdateGate><AppState><WhatsNewDialog /></AppState></UpdateGate>);
    await act(async () => {});
    const gate = screen.getByRole("dialog", { name: "Update needed" });
    expect(gate.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.keyDown(document.activeElement!, { key: "Escape", bubbles: true });
    expect(screen.getByRole("dialog", { name: /What's new in Pebblehorn v1.0.1/ })).toBeTruthy();
    expect(localStorage.getItem(LAST_SEEN_KEY)).toBeNull();
    expect(JSON.parse(localStorage.getItem(PENDING_KEY)!)).toEqual({ version: "1.2.0", notes: "- Faster start" });
    fireEvent.click(screen.getByRole("button", { name: "Continue without updating" }));
    const whatsNew = screen.getByRole("dialog", { name: /What's new/ });
    expect(whatsNew.contains(document.activeElement)).toBe(true);
    expect(JSON.parse(localStorage.getItem(PENDING_KEY)!).version).toBe("1.2.0");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
