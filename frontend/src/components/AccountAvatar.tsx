import type { Account } from "../api/types";

export const PLAYER_HEAD_ORIGIN = "https://mc-heads.net";

export function AccountAvatar({ account, small }: { account: Account | null | undefined; small?: boolean }) {
  const cls = small ? "avatar small" : "avatar";
  // The initials and the question mark stand in for a picture: screen readers skip them.
  if (!account) return <div className={cls} aria-hidden="true">?</div>;
  if (account.kind === "microsoft") {
    const src = `${PLAYER_HEAD_ORIGIN}/avatar/${encodeURIComponent(account.uuid)}/64`;
    return <img className={cls} src={src} alt="" />;
  }
  return <div className={cls} aria-hidden="true">{Array.from(account.username).slice(0, 2).join("").toUpperCase()}</div>;
}
