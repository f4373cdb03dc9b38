"""The agents' view: the Python MCP SDK drives `pevra mcp` in the handshake era and in auto mode
(which must settle on the stateless era), against the scripted control server.

usage: python test_mcp_sdk.py <pevra> <pevra-fake-control>
"""
import base64
import json
import os
import subprocess
import sys
import tempfile
import time

import anyio
import jsonschema
from mcp.client.client import Client
from mcp.client.stdio import StdioServerParameters
from mcp.shared.exceptions import MCPError

PNG = b"\x89PNG\r\n\x1a\n" + b"\0" * 16
START_LIMIT = float(os.environ.get("PEVRA_TEST_START_LIMIT", "30"))
CALL_LIMIT = float(os.environ.get("PEVRA_TEST_CALL_LIMIT", "60"))


def start_fake(fake, home, work, replies):
    port_file = os.path.join(work, "port")
    config = os.path.join(work, "fake.json")
    with open(config, "w") as f:
        json.dump({"publish": "instance", "token": "sdk-token", "portFile": port_file,
                   "record": os.path.join(work, "requests.jsonl"), "lifetime": 300, "replies": replies}, f)
    server = subprocess.Popen([fake, "--config", config], env=dict(os.environ, HOME=home),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + START_LIMIT
    while not os.path.exists(port_file):
        if time.monotonic() > deadline:
            server.kill()
            raise SystemExit("the fake control server did not start")
        time.sleep(0.02)
    return server


async def session_run(pevra, home, mode, work):
    params = StdioServerParameters(command=pevra, args=["mcp"], cwd=work,
                                   env={"HOME": home, "PEVRA_TOOL_ROOT": os.environ.get("PEVRA_TOOL_ROOT", "/nonexistent")})
    async with Client(params, mode=mode, read_timeout_seconds=CALL_LIMIT) as client:
        version = client.protocol_version
        if mode == "legacy":
            assert version == "2025-11-25", version
        else:
            assert version == "2026-07-28", f"auto mode settled on {version}"

        tools = (await client.list_tools()).tools
        assert len(tools) == 51, len(tools)
        assert tools[0].name == "pevra_status" and tools[-1].name == "pevra_flow"
        for tool in tools:
            jsonschema.Draft202012Validator.check_schema(tool.input_schema)
            assert "project" in tool.input_schema["properties"], tool.name

        tap = await client.call_tool("pevra_tap", {"label": "Save"})
        assert tap.is_error, tap
        assert tap.content[0].text.startswith("FAILED: no element labelled Save\n--- elements after action ---\n#1 button"), tap.content[0].text
        assert tap.content[1].type == "image" and tap.content[1].mime_type == "image/png"
        assert base64.b64decode(tap.content[1].data) == PNG

        shot = await client.call_tool("pevra_screenshot", {})
        assert shot.content[0].type == "image", shot
        assert shot.content[1].text.startswith("screenshot saved to "), shot

        wait = await client.call_tool("pevra_wait_for_reload", {"files": ["/tmp/A.swift"]})
        assert not wait.is_error and wait.content[0].text.startswith("hot: the change is on screen"), wait

        hold = await client.call_tool("pevra_hold", {})
        assert hold.is_error and "holding" not in hold.content[0].text, hold

        try:
            await client.call_tool("pevra_nope", {})
            raise AssertionError("an unknown tool was accepted")
        except MCPError as e:
            assert e.code == -32602, e

        try:
            await client.list_resources()
            raise AssertionError("an unknown method was answered")
        except MCPError as e:
            assert e.code == -32601, e


def main():
    pevra, fake = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    for mode in ("legacy", "auto"):
        with tempfile.TemporaryDirectory() as home, tempfile.TemporaryDirectory() as work:
            image = os.path.join(work, "after.png")
            with open(image, "wb") as f:
                f.write(PNG)
            replies = {
                "tap": {"reply": {"ok": False, "error": "no element labelled Save", "tree": "#1 button \"Cancel\"",
                                  "screenshot": image}},
                "screenshot": {"reply": {"ok": True, "path": image}},
                "wait": {"reply": {"ok": True, "reload": {"outcome": "hot", "detail": "0.3s"}}},
                "hold": {"reply": {"ok": False, "error": "no project is open in Pevra"}},
            }
            server = start_fake(fake, home, work, replies)
            try:
                anyio.run(session_run, pevra, home, mode, work)
            finally:
                server.kill()
                server.wait()
            with open(os.path.join(work, "requests.jsonl")) as f:
                sent = [json.loads(line) for line in f]
            assert [r["op"] for r in sent] == ["tap", "screenshot", "wait", "hold"], sent
            assert all(r["token"] == "sdk-token" and r["agent"] is True for r in sent), sent
        print(f"{mode}: ok")


if __name__ == "__main__":
    main()
