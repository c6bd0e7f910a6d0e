// What the core's failure texts say about the connection behind a live tool (a file browser's
// SFTP session, a database console): the session is gone, or the machine could not be reached
// to open one. The tools show these roads in the page's own words, with the text as the detail.

/** Whether the failure of a step on an open session says the session itself is gone: the SFTP
 *  browsing channel failed underneath ("I/O: …"; the core's SFTP client then fails every later
 *  request of the session alike), the session's SSH connection failed or is closed ("ssh error:
 *  …"; a console statement's own failure comes as its client's exit text instead), a command was
 *  cut off with the connection, or the core no longer knows the session. */
export function isLostSession(text: string): boolean {
  return (
    text.startsWith('I/O: ') ||
    text.startsWith('ssh error: ') ||
    text.endsWith('command ended without an exit status (connection lost)') ||
    /^unknown (sftp|console) session \d+$/i.test(text)
  );
}

/** Whether the failure of opening a session says the machine could not be reached: refused, no
 *  route, no answer in time. Failures past the network (authentication, a host key, a locked
 *  vault) keep their own texts. */
export function isUnreachable(text: string): boolean {
  return text.startsWith('connection failed: ') || /^timed out after \d+s connecting to /.test(text);
}
