"""The README's recipe for other machines (GNU parallel's -S), run exactly as
printed, against an sshd started here on 127.0.0.1 as the second machine:
every result equal to the kam command's.

The sshd is the test's own: its own port, host key and configuration file,
a client key made here, room for the connections of two machines at once
(alice and bob are both this one), the folder it works in as the remote
machine's home
(where parallel puts the pictures it sends), and the build's kam on its
PATH. ssh and parallel read only configuration made here (parallel through
PARALLEL_SSH, with HOME a folder of the test's). Nothing of the machine's
own configuration is read or changed; as root, sshd needs its privilege
separation folder /run/sshd, which the ssh service makes when it starts:
made here when missing, and removed again.
"""

import getpass
import os
import re
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

import pytest

from conftest import README, build_dir, kam_writes, sixteen_colour_pcx

SSHD = "/usr/sbin/sshd"
PRIVILEGE_SEPARATION = Path("/run/sshd")


def readme_recipe() -> str:
    """The README's command line for other machines: the line of a shell
    block that runs parallel -S."""
    text = README.read_text(encoding="utf-8")
    lines = [line for block in re.findall(r"```sh\n(.*?)```", text, re.S)
             for line in block.splitlines() if line.startswith("parallel -S")]
    assert len(lines) == 1, f"the README has {len(lines)} parallel -S recipes"
    return lines[0]


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def second_machine(tmp_path, kam_command):
    for tool in (SSHD, "ssh", "ssh-keygen", "rsync", "parallel"):
        if shutil.which(tool) is None:
            pytest.fail(f"{tool} is missing (Debian's openssh-server, rsync and parallel)")
    work = tmp_path / "sshd"
    remote_home = tmp_path / "remote-home"
    local_home = tmp_path / "local-home"
    for folder in (work, remote_home, local_home):
        folder.mkdir()
    for key in ("host_key", "client_key"):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", f"kam-test-{key}",
                        "-f", str(work / key)], check=True)
    shutil.copy(work / "client_key.pub", work / "authorized_keys")
    port = free_port()
    user = getpass.getuser()
    path = f"{build_dir()}:/usr/local/bin:/usr/bin:/bin"
    (work / "sshd_config").write_text(f"""\
Port {port}
ListenAddress 127.0.0.1
HostKey {work}/host_key
PidFile {work}/sshd.pid
AuthorizedKeysFile {work}/authorized_keys
AllowUsers {user}
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
MaxStartups 100
SetEnv PATH={path} HOME={remote_home}
ForceCommand cd {remote_home} && eval "$SSH_ORIGINAL_COMMAND"
""")
    host_key = (work / "host_key.pub").read_text().split()
    (work / "known_hosts").write_text(f"kam-test-sshd {host_key[0]} {host_key[1]}\n")
    (work / "ssh_config").write_text(f"""\
Host alice bob
  HostName 127.0.0.1
  Port {port}
  User {user}
  HostKeyAlias kam-test-sshd
  IdentityFile {work}/client_key
  IdentitiesOnly yes
  UserKnownHostsFile {work}/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  LogLevel ERROR
""")
    made_privsep = False
    if os.geteuid() == 0 and not PRIVILEGE_SEPARATION.exists():
        PRIVILEGE_SEPARATION.mkdir(mode=0o755)
        made_privsep = True
    sshd = None
    try:
        subprocess.run([SSHD, "-t", "-f", str(work / "sshd_config")], check=True)
        sshd = subprocess.Popen([SSHD, "-D", "-f", str(work / "sshd_config"),
                                 "-E", str(work / "sshd.log")], start_new_session=True)
        env = dict(os.environ, HOME=str(local_home), PATH=f"{path}:{os.environ['PATH']}",
                   PARALLEL_SSH=f"ssh -F {work}/ssh_config")
        deadline = time.monotonic() + 20
        while subprocess.run(["ssh", "-F", str(work / "ssh_config"), "alice", "true"],
                             env=env, capture_output=True).returncode != 0:
            assert sshd.poll() is None, (work / "sshd.log").read_text()
            assert time.monotonic() < deadline, (work / "sshd.log").read_text()
            time.sleep(0.2)
        yield env, remote_home, work / "sshd.log"
    finally:
        if sshd is not None:
            os.killpg(sshd.pid, signal.SIGTERM)
            sshd.wait(timeout=20)
        if made_privsep:
            PRIVILEGE_SEPARATION.rmdir()


def test_the_readmes_parallel_recipe_converts_on_the_second_machine(tmp_path, kam_command,
                                                                   second_machine):
    env, remote_home, log = second_machine
    recipe = readme_recipe()
    assert "alice" in recipe and "bob" in recipe
    pictures = tmp_path / "pictures"
    pictures.mkdir()
    sources = {}
    for i in range(24):
        data = sixteen_colour_pcx(50 + 7 * i, 90 + 5 * (i % 5), seed=100 + i)
        (pictures / f"card{i:02d}.pcx").write_bytes(data)
        sources[f"card{i:02d}"] = data
    accepted_before = log.read_text().count("Accepted publickey")
    run = subprocess.run(["bash", "-c", recipe], cwd=pictures, env=env, capture_output=True,
                         timeout=300)
    assert run.returncode == 0, run.stderr.decode(errors="replace")
    for name, data in sources.items():
        want = kam_writes(kam_command, data, tmp_path / "kam" / name)
        assert (pictures / f"{name}-bw.pcx").read_bytes() == want, name
    assert sorted(p.name for p in pictures.iterdir()) == sorted(
        [f"{n}.pcx" for n in sources] + [f"{n}-bw.pcx" for n in sources])
    # The second machine did convert, and kept nothing (--trc cleans up).
    assert log.read_text().count("Accepted publickey") > accepted_before
    assert [p.name for p in remote_home.iterdir() if p.name.endswith(".pcx")] == []
