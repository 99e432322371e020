"""The demo account service of `make run` as the account session meets it: kv_account drives the
real session client against it for sign-in, restore and sign-out; a taken port is refused with the
process that holds it; and any request body gets an answer the session can read."""
import json
import os
import socket
import subprocess
import sys

import pytest
from hypothesis import given, settings, strategies as st

KV_ACCOUNT = os.environ["KV_ACCOUNT"]
DEMO_ACCOUNT = os.environ["DEMO_ACCOUNT_SERVICE"]
sys.path.insert(0, os.path.dirname(DEMO_ACCOUNT))
import demo_account_service  # noqa: E402

EMAIL = demo_account_service.EMAIL
PASSWORD = demo_account_service.PASSWORD


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class DemoAccounts:
    """The demo account service on a free loopback port, with its state under a folder."""

    def __init__(self, folder):
        self.folder = folder
        self.port = free_port()
        self.process = None

    def start(self):
        # Tests running beside this one take free ports too: a port taken
        # between the probe and the start is given up for another.
        for _ in range(5):
            self.process = subprocess.Popen(
                ["/usr/bin/python3", DEMO_ACCOUNT, "--port", str(self.port), "--state",
                 str(self.folder / "demo-account.json")], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            ready = self.process.stdout.readline()
            if ready:
                break
            refusal = self.process.stderr.read()
            self.process.wait(30)
            assert "Address already in use" in refusal, refusal
            self.port = free_port()
        assert EMAIL in ready and PASSWORD in ready, ready + self.process.stderr.read()

    def stop(self):
        self.process.terminate()
        assert self.process.wait(30) == 0

    def account(self, *command):
        """kv_account with the session kept under the folder; its JSON lines."""
        done = subprocess.run(
            [KV_ACCOUNT, "--settings", str(self.folder / "session.ini"), *command], cwd=self.folder,
            capture_output=True, text=True, timeout=60,
            env=dict(os.environ, KORVANE_AUTH_BASE_URL="http://127.0.0.1:%d" % self.port))
        assert done.returncode == 0, done.stdout + done.stderr
        return [json.loads(line) for line in done.stdout.splitlines()]


@pytest.fixture
def accounts(tmp_path):
    demo = DemoAccounts(tmp_path)
    demo.start()
    yield demo
    if demo.process.poll() is None:
        demo.stop()


@pytest.mark.parametrize("email, password, response", [
    (EMAIL, PASSWORD, "USER_AUTENTICATED"),
    ("  Demo@Example.COM ", PASSWORD, "USER_AUTENTICATED"),
    (EMAIL, PASSWORD + "x", "invalid-email-password"),
    (EMAIL, "", "invalid-email-password"),
    ("someone@example.com", PASSWORD, "invalid-email-password"),
])
def test_sign_in_takes_the_demo_account_only(accounts, email, password, response):
    lines = accounts.account("signin", email, password)
    assert {"signal": "SignInResponse", "response": response} in lines, lines


def test_a_saved_session_is_restored_also_after_a_restart_and_forgotten_at_sign_out(accounts):
    accounts.account("signin", EMAIL, PASSWORD)
    assert {"result": True} in accounts.account("restore")
    # The refresh token each restore gets replaces the last one, also across a restart.
    accounts.stop()
    accounts.start()
    assert {"result": True} in accounts.account("restore")
    assert {"result": True} in accounts.account("restore")
    assert {"result": True} in accounts.account("signout")
    assert {"result": False} in accounts.account("restore")
    # Only digests of the refresh tokens are kept.
    state = (accounts.folder / "demo-account.json").read_text()
    assert oct(os.stat(accounts.folder / "demo-account.json").st_mode & 0o777) == "0o600"
    assert all(len(digest) == 64 for digest in json.loads(state)["refreshTokens"])


def test_a_refresh_token_not_handed_out_is_refused(accounts):
    status, answer = demo_account_service.Accounts(str(accounts.folder / "other.json")).answer(
        "/token", json.dumps({"refreshToken": "made-up"}).encode())
    assert (status, answer) == (200, {"error": "invalid-refresh-token"})


def test_a_taken_port_is_said_with_the_process_that_holds_it(tmp_path):
    holder = subprocess.Popen(["/usr/bin/python3", "-c", "import socket, sys, time\n"
                               "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen()\n"
                               "print(s.getsockname()[1], flush=True); time.sleep(60)"],
                              stdout=subprocess.PIPE, text=True)
    try:
        port = int(holder.stdout.readline())
        done = subprocess.run(["/usr/bin/python3", DEMO_ACCOUNT, "--port", str(port), "--state",
                               str(tmp_path / "state.json")], capture_output=True, text=True, timeout=60)
    finally:
        holder.kill()
        holder.wait()
    assert done.returncode == 1
    assert done.stdout == ""
    assert "127.0.0.1:%d" % port in done.stderr and "process %d (python3)" % holder.pid in done.stderr, done.stderr


@settings(max_examples=300, deadline=None)
@given(path=st.sampled_from(["/signin/email-password", "/token", "/user/password/reset", "/other"]),
       body=st.one_of(st.binary(max_size=200),
                      st.recursive(st.none() | st.booleans() | st.integers() | st.text(max_size=20),
                                   lambda inner: st.lists(inner, max_size=4)
                                   | st.dictionaries(st.sampled_from(["email", "password", "refreshToken", "x"]),
                                                     inner, max_size=4),
                                   max_leaves=10).map(lambda value: json.dumps(value).encode())))
def test_any_request_body_gets_an_answer_the_session_reads(tmp_path_factory, path, body):
    status, answer = demo_account_service.Accounts(str(tmp_path_factory.getbasetemp() / "fuzz.json")).answer(
        path, body)
    assert status in (200, 404)
    assert isinstance(answer, dict) and ("error" in answer or "session" in answer or "accessToken" in answer)
