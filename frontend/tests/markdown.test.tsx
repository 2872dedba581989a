import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { MarkdownText } from "../src/components/MarkdownText";
import { parseMarkdown } from "../src/lib/markdown";

describe("parseMarkdown", () => {
  it.each([
    ["## Features", { kind: "h2", text: "Features" }],
    ["# Title", { kind: "h1", text: "Title" }],
    ["### Small", { kind: "h2", text: "Small" }],
    ["#### Four", { kind: "text", text: "#### Four" }],
    ["* item", { kind: "bullet", text: "item" }],
    ["  - item", { kind: "bullet", text: "item" }],
    ["+ **bold** item", { kind: "bullet", text: "bold item" }],
    ["a **bold** and _it_ `code`", { kind: "text", text: "a bold and it code" }],
    ["see [the wiki](https://example.com/wiki) now", { kind: "text", text: "see the wiki now" }],
    ["![logo](https://i.imgur.com/x.png) text", { kind: "text", text: " text" }],
    ["![a](https://evil.example/x.png) ![b](https://cdn.modrinth.com/data/x/y.png) tail", { kind: "image", src: "https://cdn.modrinth.com/data/x/y.png" }],
    ["![a](http://cdn.modrinth.com/data/x.png)", { kind: "gap" }],
    ["![a](https://cdn.modrinth.com.evil.example/x.png)", { kind: "gap" }],
    ["   ", { kind: "gap" }],
    ["-notbullet", { kind: "text", text: "-notbullet" }],
  ])("%j", (line, expected) => expect(parseMarkdown(line)).toEqual([expected]));

  it("drops HTML tags and carriage returns", () => {
    expect(parseMarkdown("<p align=\"center\">Hi</p>\r\nnext  ")).toEqual([
      { kind: "text", text: "Hi" }, { kind: "text", text: "next" },
    ]);
  });
});

describe("MarkdownText", () => {
  it("renders network text as text nodes only", () => {
    const hostile = "<img src=x onerror=alert(1)>hello\n&lt;script&gt;alert(2)&lt;/script&gt;\n[click](javascript:alert(3))";
    const { container } = render(<MarkdownText text={hostile} />);
    const root = container.querySelector(".markdown")!;
    expect(root.querySelectorAll("img, script, a, iframe")).toHaveLength(0);
    expect(root.textContent).toBe("hello&lt;script&gt;alert(2)&lt;/script&gt;click");
    expect(root.classList.contains("selectable")).toBe(true);
  });

  it("draws bullets and lazy CDN pictures", () => {
    const { container } = render(<MarkdownText text={"- one\n![x](https://cdn.modrinth.com/a.png)"} />);
    expect(container.querySelector(".md-bullet")!.textContent).toBe("• one");
    const img = container.querySelector("img")!;
    expect(img.getAttribute("src")).toBe("https://cdn.modrinth.com/a.png");
    expect(img.getAttribute("loading")).toBe("lazy");
  });
});
