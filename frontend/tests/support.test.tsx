import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SupportPage } from "../src/pages/SupportPage";
import { instanceDescription, reportProblem, systemDescription } from "../src/lib/support";
import type { Instance } from "../src/api/types";
import { AppState, useApp, type AppApi } from "../src/state/AppState";
import { DEFAULT_SETTINGS, Fail, installFakeBridge, startupReplies, SYSTEM, type Reply } from "./fakeBridge";

let app: AppApi;
function Probe() { app = useApp(); return null; }
const tick = (ms = 0) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });
const toasts = () => app.toasts.map((t) => [t.kind, t.text]);

const inst = (id: string, gameVersion: string, loader: string, clientEdition = false) =>
  ({ id, name: id, gameVersion, loader, memoryMb: 2048, created: 1, content: [], clientEdition }) as Instance;
const steve = { id: "offline-steve", kind: "offline", username: "Steve", uuid: "0".repeat(32), xuid: null, skinUrl: null, added: 1, auth: null };

async function mount(replies: Record<string, Reply> = {}) {
  const fake = installFakeBridge({ ...startupReplies(), ...replies });
  render(<AppState><Probe /><SupportPage /></AppState>);
  await tick();
  return fake;
}

const field = (id: string) => screen.getByTestId(id) as HTMLInputElement;
function type(id: string, value: string) { fireEvent.input(field(id), { target: { value } }); }
function fill(title: string, message: string, contact = "") {
  type("support-title", title);
  type("support-message", message);
  type("support-contact", contact);
}
const submit = () => fireEvent.submit(screen.getByTestId("support-form"));

describe("support descriptions", () => {
  it.each([
    [null, "None"],
    [inst("q", "1.21.1", "quilt"), "1.21.1 (quilt)"],
    [inst("c", "26.3", "fabric", true), "26.3 (Pebblehorn)"],
    [inst("v", "1.20.4", "vanilla"), "1.20.4 (vanilla)"],
  ])("the instance %# reads %s", (i, text) => {
    expect(instanceDescription(i)).toBe(text);
  });

  it("the system reads os and arch, or Unknown", () => {
    expect(systemDescription(SYSTEM)).toBe("linux x86_64");
    expect(systemDescription(null)).toBe("Unknown");
  });

  it.each([
    ["ab  ", "details here", "Please enter a short title (at least 3 characters)."],
    ["   ", "details here", "Please enter a short title (at least 3 characters)."],
    ["abc", " four ", "Please describe the issue or message (at least 5 characters)."],
    ["abc", "     ", "Please describe the issue or message (at least 5 characters)."],
    [" abc ", "fives", null],
  ])("subject %j with details %j: %s", (title, message, problem) => {
    expect(reportProblem(title, message)).toBe(problem);
  });
});

describe("SupportPage", () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it("attaches the account, the selected instance and the system, sends the trimmed report and keeps category and contact", async () => {
    const fake = await mount({
      list_accounts: { accounts: [steve], active: steve.id },
      list_instances: [inst("a", "1.20.1", "forge"), inst("b", "1.21.1", "quilt")],
      get_settings: { ...DEFAULT_SETTINGS, lastInstance: "b" },
      send_support: "R-1042",
    });
    expect(screen.getByTestId("support-attached").textContent).toBe("Attached automatically: v1.0.1 · linux x86_64 · Steve · 1.21.1 (quilt)");
    fireEvent.click(screen.getByTestId("support-cat-suggestion"));
    expect(screen.getByText("Share an idea for a new feature or cosmetic")).toBeTruthy();
    expect(field("support-title").placeholder).toBe("Short summary of your message");
    fill("  Emote packs ", " More emotes please \n", " me#1 ");
    submit();
    await tick();
    expect(fake.callsOf("send_support")).toEqual([{ report: {
      category: "suggestion", title: "Emote packs", message: "More emotes please", contact: "me#1", username: "Steve",
      launcherVersion: "1.0.1", os: "linux x86_64", instance: "1.21.1 (quilt)",
    } }]);
    expect(Object.keys(fake.callsOf("send_support")[0].report as object)).toEqual(
      ["category", "title", "message", "contact", "username", "launcherVersion", "os", "instance"]);
    expect(screen.getByTestId("support-sent").textContent).toContain("Message received (Ref: #R-1042)");
    expect(toasts()).toEqual([["success", "Sent! Reference #R-1042"]]);
    expect([field("support-title").value, field("support-message").value, field("support-contact").value]).toEqual(["", "", " me#1 "]);
    expect(screen.getByTestId("support-cat-suggestion").getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByTestId("support-dismiss"));
    expect(screen.queryByTestId("support-sent")).toBeNull();
  });

  it("without account or instance the line ends in No account and None, and the report carries empty names", async () => {
    const fake = await mount({ send_support: "SENT" });
    expect(screen.getByTestId("support-attached").textContent).toBe("Attached automatically: v1.0.1 · linux x86_64 · No account · None");
    expect(field("support-title").placeholder).toBe("Example: Game crashed when opening Wardrobe");
    expect(field("support-message").placeholder).toBe("What happened? What steps caused it?");
    fill("Crash", "It crashed");
    submit();
    await tick();
    expect(fake.callsOf("send_support")[0].report).toMatchObject({ category: "bug", username: "", instance: "None" });
    expect(screen.getByTestId("support-sent").textContent).toContain("Message received (Ref: #SENT)");
  });

  it("without system information the version is ? and the system Unknown", async () => {
    await mount({ system_info: new Fail("no system") });
    expect(screen.getByTestId("support-attached").textContent).toBe("Attached automatically: v? · Unknown · No account · None");
  });

  it.each([
    ["ab   ", "A long enough text", "Please enter a short title (at least 3 characters)."],
    ["Crash", "oops", "Please describe the issue or message (at least 5 characters)."],
  ])("%j / %j is refused before anything is sent", async (title, message, text) => {
    const fake = await mount({ send_support: "X" });
    fill(title, message);
    submit();
    await tick();
    expect(toasts()).toEqual([["error", text]]);
    expect(fake.callsOf("send_support")).toEqual([]);
  });

  it("shows Sending... while the report is on its way and keeps every field after a failure", async () => {
    let fail!: (e: unknown) => void;
    await mount({ send_support: () => new Promise((_res, rej) => { fail = rej; }) });
    fill("Crash on start", "The game closes at once", "me@example.com");
    submit();
    await tick();
    const button = screen.getByTestId("support-send") as HTMLButtonElement;
    expect([button.textContent, button.disabled]).toEqual(["Sending...", true]);
    fail("Could not reach Pebblehorn server: Couldn't connect to server");
    await tick();
    expect(toasts()).toEqual([["error", "Could not reach Pebblehorn server: Couldn't connect to server"]]);
    expect([button.textContent, button.disabled]).toEqual(["Send message", false]);
    expect([field("support-title").value, field("support-message").value, field("support-contact").value])
      .toEqual(["Crash on start", "The game closes at once", "me@example.com"]);
    expect(screen.queryByTestId("support-sent")).toBeNull();
  });

  it("limits the fields' lengths", async () => {
    await mount();
    expect([field("support-title").maxLength, field("support-message").maxLength, field("support-contact").maxLength]).toEqual([120, 2000, 120]);
    expect([field("support-title").required, field("support-message").required, field("support-contact").required]).toEqual([true, true, false]);
  });
});
