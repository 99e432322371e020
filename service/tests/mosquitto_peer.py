"""A real mosquitto on loopback for the service's MQTT clients to talk to."""
import re
import subprocess

import pytest

from service_process import free_port, output_file, read_output, wait_until


class Broker:
    """mosquitto on loopback, logging every client that connects."""

    def __init__(self, tmp_path):
        self.port = free_port()
        config = tmp_path / "mosquitto.conf"
        config.write_text(f"listener {self.port} 127.0.0.1\nallow_anonymous true\n"
                          "log_type all\nlog_dest stderr\n")
        self.output = output_file()
        self.process = subprocess.Popen(["mosquitto", "-c", str(config)], stdout=self.output, stderr=self.output)
        assert wait_until(lambda: "running" in read_output(self.output) or self.process.poll() is not None, 20)
        assert self.process.poll() is None, read_output(self.output)

    def connections_of(self, client_id):
        return len(re.findall(rf"New client connected from \S+ as {re.escape(client_id)} ", read_output(self.output)))

    def stop(self):
        self.process.kill()
        self.process.wait()


@pytest.fixture
def broker(tmp_path):
    started = Broker(tmp_path)
    yield started
    started.stop()
