import { parseMarkdown, type MdLine } from "../lib/markdown";

function Line({ line }: { line: MdLine }) {
  switch (line.kind) {
    case "image": return <img className="md-img" src={line.src} alt="" loading="lazy" />;
    case "h1": return <h3 className="md-h1">{line.text}</h3>;
    case "h2": return <h4 className="md-h2">{line.text}</h4>;
    case "bullet": return <div className="md-bullet">{"• " + line.text}</div>;
    case "gap": return <div className="md-gap" />;
    case "text": return <p className="md-p">{line.text}</p>;
  }
}

/** Network text as React text nodes only; never parsed as HTML. */
export function MarkdownText({ text }: { text: string }) {
  return (
    <div className="markdown selectable">
      {parseMarkdown(text ?? "").map((line, i) => <Line key={i} line={line} />)}
    </div>
  );
}
