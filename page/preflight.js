// Before a transfer starts, the program checks the machine for what would stop it (NetworkManager,
// the WiFi device, access point mode, permissions, the firewall, the receive folder). Each
// finding is one line in the output box, naming the fix; one that blocks keeps the transfer
// from starting, so the user learns why now rather than from a wait that never ends.
'use strict';

// Shows the findings; true when nothing blocks the transfer.
async function checkMachine(wifi, hosting, receiveDir, show) {
  const findings = await window.skyloom.invoke('preflight', { interface: wifi, hosting, receiveDir });
  for (const finding of findings) show(finding.line);
  const blocking = findings.filter((finding) => finding.severity === 'blocks').length;
  if (blocking > 0) {
    show(blocking === 1 ? 'The transfer cannot start until this is fixed.'
      : 'The transfer cannot start until these are fixed.');
  }
  return blocking === 0;
}
