// Markdown in two kinds of place: a model's answer, drawn from a short allowlist with links that open
// only after the user checks them, and a note people wrote, with its own marks and pictures.
import { useMemo, useRef, useState, type JSX, type ReactNode } from "react";
import ReactMarkdown, { type Components, type ExtraProps } from "react-markdown";
import type { Element, ElementContent } from "hast";
import { Icon } from "@quenlo/icons";
import { useClient } from "../../client/react";
import { highlightLines, segments } from "../../screens/changes/syntax";
import { CopyButton } from "../CopyButton";
import { Button } from "../Button";
import { Dialog, DialogTitle } from "../Dialog";
import { Checkbox } from "../Toggles";
import { imageName, isLocalImageUrl, notePlugins, safeUrl } from "./noteTree";
import "./markdown.css";

export interface NoteActions {
  onToggleTask?: (line: number) => void;
  onOpenNote?: (title: string) => void;
  onTag?: (tag: string) => void;
  imageUrl?: (name: string) => string | undefined;
  taskAside?: (line: number) => ReactNode;
}

type Variant = "chat" | "note";

type HeadingProps = JSX.IntrinsicElements["h1"] & ExtraProps;

// A picture in an answer is cut down to its words, as nothing there loads from the network.
const ANSWER = ["img", "p", "strong", "em", "code", "pre", "ul", "ol", "li", "a", "blockquote", "h1", "h2", "h3", "h4", "hr", "br"];
const NOTE = [...ANSWER, "h5", "h6", "del", "table", "thead", "tbody", "tr", "th", "td", "input", "span"];

// Fence languages that get colours, as the file kinds the grammars know.
const FENCE_KINDS: Record<string, string> = {
  json: "json", js: "x.jsx", javascript: "x.jsx", jsx: "x.jsx", ts: "x.tsx", typescript: "x.tsx", tsx: "x.tsx",
  php: "x.php", blade: "x.blade.php", html: "x.html", python: "x.py", py: "x.py", go: "x.go", golang: "x.go", ruby: "x.rb", rb: "x.rb",
};

const textOf = (n: ElementContent | Element): string =>
  n.type === "text" ? n.value : n.type === "element" ? n.children.map(textOf).join("") : "";
const lineOf = (n?: Element) => n?.position?.start.line;
const classOf = (n: Element | undefined): string[] => {
  const c: unknown = n?.properties?.className;
  return Array.isArray(c) ? c.map(String) : typeof c === "string" ? c.split(" ") : [];
};

function CodeBlock({ node, colour }: { node?: Element; colour: boolean }) {
  const code = node?.children.find((c): c is Element => c.type === "element" && c.tagName === "code");
  const lang = classOf(code).find((c) => c.startsWith("language-"))?.slice(9) ?? "";
  const text = (code ? textOf(code) : "").replace(/\n$/, "");
  const lines = text.split("\n");
  const kind = colour ? FENCE_KINDS[lang.toLowerCase()] : undefined;
  const spans = useMemo(() => (kind ? highlightLines(kind, lines) : undefined), [kind, text]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <div className="dk-md-code" data-line={colour ? lineOf(node) : undefined}>
      <div className="dk-md-code-bar"><span className="dk-mono">{lang || "code"}</span><CopyButton text={text} /></div>
      <pre className="selectable"><code>
        {spans ? lines.map((l, k) => (
          <span key={k}>{segments(l, spans[k]).map((s, i) => (s.cls ? <span key={i} className={s.cls}>{s.text}</span> : s.text))}{k < lines.length - 1 && "\n"}</span>
        )) : text}
      </code></pre>
    </div>
  );
}

// Cancel has the focus, so Enter alone opens nothing. The dialog lives in a portal, so it may be
// asked for from inside a paragraph.
export function OpenLinkDialog({ url, says, close }: { url: string; says: string; close: () => void }) {
  const client = useClient();
  const cancel = useRef<HTMLButtonElement>(null);
  return (
    <Dialog onClose={close} initialFocus={cancel}>
      <DialogTitle className="dk-title-sm">Open this link?</DialogTitle>
      <p className="dk-dialog-reason">{says}</p>
      <p className="dk-mono dk-md-address selectable">{url}</p>
      <div className="dk-dialog-foot">
        <button ref={cancel} type="button" className="dk-btn dk-btn-secondary dk-tone-default dk-btn-medium" onClick={close}>Cancel</button>
        <Button variant="primary" onClick={() => { close(); void client.openUrl(url); }}>Open link</Button>
      </div>
    </Dialog>
  );
}

function OutsideLink({ href, shown, title, says }: { href: string; shown: ReactNode; title?: string; says: string }) {
  const [asking, setAsking] = useState(false);
  return (
    <>
      <button type="button" className="dk-md-link" title={title} onClick={() => setAsking(true)}>{shown}</button>
      {asking && <OpenLinkDialog url={href} says={says} close={() => setAsking(false)} />}
    </>
  );
}

function answerComponents(): Components {
  const heading = ({ children }: HeadingProps) => <p className="dk-md-heading"><strong>{children}</strong></p>;
  return {
    h1: heading, h2: heading, h3: heading, h4: heading,
    a: ({ href }) => (href ? <OutsideLink href={href} shown={href} says="It opens in your browser. Chat wrote it, so check the address first." /> : null),
    pre: ({ node }) => <CodeBlock node={node} colour={false} />,
    img: ({ alt }) => <>{alt}</>,
  };
}

function noteComponents(actions: NoteActions): Components {
  const at = (node?: Element) => ({ "data-line": lineOf(node) });
  const heading = (level: 1 | 2 | 3 | 4) => ({ node, children, id }: HeadingProps) => {
    const H = `h${level}` as const;
    return <H id={id} {...at(node)}>{children}</H>;
  };
  return {
    h1: heading(1), h2: heading(2), h3: heading(3), h4: heading(4), h5: heading(4), h6: heading(4),
    a: ({ href, children }) => (href ? <OutsideLink href={href} shown={children} title={href} says="It opens in your browser. Check the address first." /> : <>{children}</>),
    pre: ({ node }) => <CodeBlock node={node} colour />,
    table: ({ node, children }) => <div className="dk-md-table" {...at(node)}><table>{children}</table></div>,
    input: () => null,
    span: ({ node, children }) => {
      const tag = node?.properties?.dataTag;
      const note = node?.properties?.dataNote;
      if (typeof tag === "string")
        return <button type="button" className="dk-md-tag" aria-label={`Notes tagged ${tag}`} onClick={() => actions.onTag?.(tag)}>{children}</button>;
      if (typeof note === "string")
        return <button type="button" className="dk-md-note-link" onClick={() => actions.onOpenNote?.(note)}><Icon name="notes" size={12} />{children}</button>;
      return <span>{children}</span>;
    },
    img: ({ src, alt }) => {
      const name = typeof src === "string" ? imageName(src) : undefined;
      if (!name) return null;
      const url = actions.imageUrl?.(name);
      return (
        <span className="dk-md-picture">
          {url && isLocalImageUrl(url) ? <img src={url} alt={alt ?? ""} />
            : <span className="dk-md-picture-empty" role="img" aria-label={alt || "Picture"}><Icon name="picture" size={20} /></span>}
          {alt && <span className="dk-md-caption">{alt}</span>}
        </span>
      );
    },
    li: ({ node, children, className }) => {
      const box = node && findBox(node);
      if (!box) return <li {...at(node)}>{children}</li>;
      const line = lineOf(node) ?? 0;
      const ticked = !!box.properties?.checked;
      const aside = ticked ? actions.taskAside?.(line) : undefined;
      return (
        <li className={`dk-md-task${className ? ` ${className}` : ""}`} {...at(node)}>
          <Checkbox checked={ticked} label={textOf(node).trim() || "Task"} onChange={() => actions.onToggleTask?.(line)} />
          <span className={ticked ? "dk-md-task-text done" : "dk-md-task-text"}>{children}</span>
          {aside && <span className="dk-md-task-aside">{aside}</span>}
        </li>
      );
    },
  };
}

// A task item's box stands among its children or inside one of its paragraphs.
function findBox(li: Element): Element | undefined {
  for (const c of li.children) {
    if (c.type !== "element") continue;
    if (c.tagName === "input" && c.properties?.type === "checkbox") return c;
    if (c.tagName === "p") {
      const inner = c.children.find((x): x is Element => x.type === "element" && x.tagName === "input" && x.properties?.type === "checkbox");
      if (inner) return inner;
    }
  }
  return undefined;
}

const answerUrl = (url: string, key: string) => (key === "href" ? safeUrl(url) : "");
const noteUrl = (url: string, key: string) => (key === "src" ? (imageName(url) ? url : "") : safeUrl(url));
const answerParts = answerComponents();

export function Markdown({ text, className, variant = "chat", actions }: { text: string; className?: string; variant?: Variant; actions?: NoteActions }) {
  const note = variant === "note";
  const parts = useMemo(() => (note ? noteComponents(actions ?? {}) : answerParts), [note, actions]);
  return (
    <div className={`dk-md dk-md-${variant}${className ? ` ${className}` : ""}`}>
      <ReactMarkdown skipHtml unwrapDisallowed allowedElements={note ? NOTE : ANSWER} urlTransform={note ? noteUrl : answerUrl} components={parts}
        remarkPlugins={note ? notePlugins.remark : []} rehypePlugins={note ? notePlugins.rehype : []}>
        {text}
      </ReactMarkdown>
    </div>
  );
}
