-- Wireshark dissector for the KESTRIX remote-call protocol (UDP, default port 20000).
--
--   tshark -X lua_script:tools/wireshark/kestrix.lua -r trace.pcap
--   wireshark -X lua_script:tools/wireshark/kestrix.lua trace.pcap
--
-- Names every packet type, flag and number; for the first packet of a request or a reply the
-- message header (size byte, command, sub-command, message id; toggle bits, status, message id);
-- and, once the last packet of a message is in, the whole message put together with the call's
-- parameters or result fields. The UDP port is a preference (Edit > Preferences > Protocols >
-- KESTRIX, or "-o kestrix.port:N"); control packets carrying the magic are also found on any port,
-- and with them the rest of their conversation.

local kestrix = Proto("kestrix", "KESTRIX remote calls")

-- ---- Wire constants ---------------------------------------------------------------------------

local PKT_REPLY, PKT_SYNC, PKT_CONNECT, PKT_DISCONNECT = 0x01, 0x02, 0x03, 0x04
local PKT_RESYNC, PKT_NOTIFY, PKT_ACK, PKT_REQUEST = 0x05, 0x06, 0x07, 0x11
local PKT_SYNC_REPLY, PKT_CONNECT_OK, PKT_SYNC_CONFIRM, PKT_CONNECT_REFUSED = 0x12, 0x13, 0x22, 0x23

local packet_types = {
    [PKT_REPLY] = "PKT_REPLY",
    [PKT_SYNC] = "PKT_SYNC",
    [PKT_CONNECT] = "PKT_CONNECT",
    [PKT_DISCONNECT] = "PKT_DISCONNECT",
    [PKT_RESYNC] = "PKT_RESYNC",
    [PKT_NOTIFY] = "PKT_NOTIFY",
    [PKT_ACK] = "PKT_ACK",
    [PKT_REQUEST] = "PKT_REQUEST",
    [PKT_SYNC_REPLY] = "PKT_SYNC_REPLY",
    [PKT_CONNECT_OK] = "PKT_CONNECT_OK",
    [PKT_SYNC_CONFIRM] = "PKT_SYNC_CONFIRM",
    [PKT_CONNECT_REFUSED] = "PKT_CONNECT_REFUSED",
}

local HEADER = 4 -- type, flag, 16-bit number
local CONTROL = 16 -- control packets: the magic at bytes 8..15
local MAGIC = "KESTRIX\0"

local reply_flags = { [0] = "last packet", [1] = "more follows", [2] = "more follows, acknowledge" }
local request_flags = { [0] = "last packet", [1] = "more follows" }

-- Request message: byte 0 zero, 1-4 reserved, then these (offsets in the message).
local REQ_SIZE, REQ_COMMAND, REQ_SUB, REQ_ID, REQ_PARAMS = 5, 6, 7, 8, 9
-- Reply message.
local REP_FLAGS, REP_STATUS, REP_ID, REP_FIELDS = 0, 3, 4, 5
local TOGGLE_VALID, TOGGLE = 0x08, 0x10
local STATUS_BUSY = 254

local CMD_ATTACH, CMD_COMMAND, CMD_TARGET, CMD_MESSAGE = 0x71, 0x72, 0x74, 0x76
local commands = {
    [CMD_ATTACH] = "attach",
    [CMD_COMMAND] = "command line",
    [CMD_TARGET] = "target",
    [CMD_MESSAGE] = "message",
}
local target_subs = {
    [0x10] = "KsxReadState",
    [0x22] = "KsxReadProgramCounter",
    [0x51] = "KsxRunTarget",
    [0x52] = "KsxHaltTarget",
    [0x54] = "KsxSingleStep",
    [0x60] = "KsxSourceOfAddress",
    [0x61] = "KsxReadSelection",
    [0x62] = "KsxLookupSymbol",
}

-- The call a command and sub-command make, or nil.
local function call_name(command, sub)
    if command == CMD_ATTACH then return "KsxAttach" end
    if command == CMD_COMMAND and sub == 0x02 then return "KsxCommand" end
    if command == CMD_MESSAGE and sub == 0x00 then return "KsxReadMessage" end
    if command == CMD_TARGET then return target_subs[sub] end
    return nil
end

local run_states = { [0] = "down", [2] = "stopped", [3] = "running" }
local step_modes = { [1] = "step into", [129] = "step over" }
local statuses = { [0] = "success", [STATUS_BUSY] = "busy" }
local holders = {
    ["0.0.0.0"] = "KESTRIX access refused",
    ["1.1.1.1"] = "KESTRIX already in use by Fiber Optic Interface",
    ["1.1.1.2"] = "KESTRIX already in use by Parallel Interface",
    ["1.1.1.3"] = "KESTRIX already in use by IrDA Interface",
    ["1.1.1.4"] = "KESTRIX already in use by USB Interface",
}

-- ---- Fields -----------------------------------------------------------------------------------

local f = {
    type = ProtoField.uint8("kestrix.type", "Packet type", base.HEX, packet_types),
    flag = ProtoField.uint8("kestrix.flag", "Flag", base.DEC),
    number = ProtoField.uint16("kestrix.number", "Packet number", base.DEC),
    magic = ProtoField.string("kestrix.magic", "Magic"),
    unexamined = ProtoField.bytes("kestrix.unexamined", "Not examined"),
    padding = ProtoField.bytes("kestrix.padding", "Padding"),
    peer_port = ProtoField.uint16("kestrix.connect.port", "Port setting", base.DEC),
    local_port = ProtoField.uint16("kestrix.connect.local_port", "Client's local port", base.DEC),
    packet_length = ProtoField.uint16("kestrix.packet_length", "Packet length", base.DEC),
    holder = ProtoField.ipv4("kestrix.refused.holder", "Holder"),
    holder_text = ProtoField.string("kestrix.refused.text", "Refusal"),
    handshake = ProtoField.uint8("kestrix.handshake", "Handshake flag", base.DEC),
    notification = ProtoField.bool("kestrix.notify.state_change", "State-change notification"),

    fragment = ProtoField.bytes("kestrix.fragment", "Message bytes"),
    continuation = ProtoField.bool("kestrix.continuation", "Continues the message of an earlier packet"),
    message = ProtoField.bytes("kestrix.message", "Message"),
    message_length = ProtoField.uint16("kestrix.message.length", "Message length", base.DEC),
    message_packets = ProtoField.uint16("kestrix.message.packets", "Packets", base.DEC),
    message_first = ProtoField.framenum("kestrix.message.first", "First packet in frame"),

    req_lead = ProtoField.bytes("kestrix.request.reserved", "Reserved"),
    req_size = ProtoField.uint8("kestrix.request.size", "Size byte", base.DEC),
    req_command = ProtoField.uint8("kestrix.request.command", "Command", base.HEX, commands),
    req_sub = ProtoField.uint8("kestrix.request.sub", "Sub-command", base.HEX),
    req_device = ProtoField.uint8("kestrix.request.device", "Device", base.DEC),
    req_id = ProtoField.uint8("kestrix.request.id", "Message id", base.DEC),
    req_call = ProtoField.string("kestrix.call", "Call"),
    req_text = ProtoField.string("kestrix.request.text", "Text"),
    req_mode = ProtoField.uint8("kestrix.request.step_mode", "Step mode", base.DEC, step_modes),
    req_address = ProtoField.uint32("kestrix.request.address", "Address", base.HEX),
    req_params = ProtoField.bytes("kestrix.request.parameters", "Parameters"),

    rep_flags = ProtoField.uint8("kestrix.reply.flags", "Reply flags", base.HEX),
    rep_toggle_valid = ProtoField.bool("kestrix.reply.toggle_valid", "Toggle valid", 8, nil, TOGGLE_VALID),
    rep_toggle = ProtoField.bool("kestrix.reply.toggle", "Toggle", 8, nil, TOGGLE),
    rep_status = ProtoField.uint8("kestrix.reply.status", "Status", base.DEC, statuses),
    rep_id = ProtoField.uint8("kestrix.reply.id", "Message id", base.DEC),
    rep_request = ProtoField.framenum("kestrix.reply.request", "Request in frame"),
    rep_fields = ProtoField.bytes("kestrix.reply.fields", "Result fields"),
    rep_state = ProtoField.uint8("kestrix.reply.state", "Run state", base.DEC, run_states),
    rep_pc = ProtoField.uint32("kestrix.reply.pc", "Program counter", base.HEX),
    rep_msg_type = ProtoField.uint16("kestrix.reply.message_type", "Message type", base.DEC),
    rep_text = ProtoField.string("kestrix.reply.text", "Text"),
    rep_line = ProtoField.uint32("kestrix.reply.line", "Line", base.DEC),
    rep_file = ProtoField.string("kestrix.reply.file", "File"),
    rep_sym_address = ProtoField.uint32("kestrix.reply.symbol.address", "Symbol address", base.HEX),
    rep_sym_size = ProtoField.uint32("kestrix.reply.symbol.size", "Symbol size", base.DEC),
    rep_sym_access = ProtoField.uint32("kestrix.reply.symbol.access", "Symbol access", base.HEX),
}
local field_list = {}
for _, field in pairs(f) do field_list[#field_list + 1] = field end
kestrix.fields = field_list

local e = {
    short = ProtoExpert.new("kestrix.short", "Packet shorter than its type needs", expert.group.MALFORMED,
        expert.severity.ERROR),
    no_magic = ProtoExpert.new("kestrix.no_magic", "Control packet without the magic", expert.group.PROTOCOL,
        expert.severity.WARN),
    unknown_type = ProtoExpert.new("kestrix.unknown_type", "Unknown packet type", expert.group.PROTOCOL,
        expert.severity.WARN),
    missing = ProtoExpert.new("kestrix.missing", "A packet of this message is not in the trace",
        expert.group.SEQUENCE, expert.severity.NOTE),
    busy = ProtoExpert.new("kestrix.busy", "KESTRIX is busy", expert.group.RESPONSE_CODE, expert.severity.CHAT),
}
kestrix.experts = { e.short, e.no_magic, e.unknown_type, e.missing, e.busy }

kestrix.prefs.port = Pref.uint("UDP port", 20000, "The UDP port KESTRIX listens on")

-- ---- State kept over the first pass -----------------------------------------------------------

-- Per frame: what the first pass found (start of a message, the request a reply answers, ...).
local frames = {}
-- Per direction ("src:port>dst:port"): number and flag of the last request or reply packet and the
-- message being put together.
local streams = {}
-- Per client ("ip:port" of the client): message id -> { frame, command, sub }.
local requests = {}

function kestrix.init()
    frames, streams, requests = {}, {}, {}
end

local function endpoint(address, port) return tostring(address) .. ":" .. tostring(port) end

local function has_magic(tvb)
    return tvb:len() >= CONTROL and tvb:raw(8, 8) == MAGIC
end

-- A zero-terminated text at `offset` of `range`'s tvb, or up to its end: its range and its text.
local function text_at(tvb, offset)
    local len = tvb:len()
    if offset >= len then return nil, "" end
    local stop = offset
    while stop < len and tvb(stop, 1):uint() ~= 0 do stop = stop + 1 end
    local text_len = stop - offset
    local with_zero = math.min(text_len + 1, len - offset)
    return tvb(offset, with_zero), text_len > 0 and tvb(offset, text_len):string() or ""
end

-- ---- Messages ---------------------------------------------------------------------------------

-- The request message header, in the first packet or the whole message.
local function add_request_header(tree, msg)
    tree:add(f.req_lead, msg(0, 5))
    local command, sub = msg(REQ_COMMAND, 1):uint(), msg(REQ_SUB, 1):uint()
    local name = call_name(command, sub)
    tree:add(f.req_size, msg(REQ_SIZE, 1))
    tree:add(f.req_command, msg(REQ_COMMAND, 1))
    if command == CMD_ATTACH then
        tree:add(f.req_device, msg(REQ_SUB, 1))
    else
        tree:add(f.req_sub, msg(REQ_SUB, 1)):append_text(name and (" (" .. name .. ")") or " (unknown)")
    end
    tree:add(f.req_id, msg(REQ_ID, 1))
    if name then tree:add(f.req_call, name):set_generated() end
    return name, msg(REQ_ID, 1):uint(), command, sub
end

local function add_request_parameters(tree, msg, name)
    if msg:len() <= REQ_PARAMS then return end
    local params = msg(REQ_PARAMS)
    if name == "KsxCommand" or name == "KsxLookupSymbol" then
        local range, text = text_at(msg, REQ_PARAMS)
        if range then tree:add(f.req_text, range, text) end
    elseif name == "KsxSingleStep" then
        tree:add(f.req_mode, msg(REQ_PARAMS, 1))
    elseif name == "KsxSourceOfAddress" and params:len() >= 4 then
        tree:add_le(f.req_address, msg(REQ_PARAMS, 4))
    else
        tree:add(f.req_params, params)
    end
end

local function add_reply_header(tree, msg)
    local flags = tree:add(f.rep_flags, msg(REP_FLAGS, 1))
    flags:add(f.rep_toggle_valid, msg(REP_FLAGS, 1))
    flags:add(f.rep_toggle, msg(REP_FLAGS, 1))
    tree:add(f.unexamined, msg(1, 2))
    local status = tree:add(f.rep_status, msg(REP_STATUS, 1))
    tree:add(f.rep_id, msg(REP_ID, 1))
    return msg(REP_STATUS, 1):uint(), msg(REP_ID, 1):uint(), status
end

local function add_reply_fields(tree, msg, name)
    local len = msg:len()
    if len <= REP_FIELDS then return end
    local function u32(at, field)
        if len >= at + 4 then tree:add_le(field, msg(at, 4)) end
    end
    if name == "KsxReadState" then
        tree:add(f.rep_state, msg(REP_FIELDS, 1))
    elseif name == "KsxReadProgramCounter" then
        u32(5, f.rep_pc)
    elseif name == "KsxReadMessage" then
        if len >= 7 then tree:add_le(f.rep_msg_type, msg(5, 2)) end
        local range, text = text_at(msg, 9)
        if range then tree:add(f.rep_text, range, text) end
    elseif name == "KsxLookupSymbol" then
        u32(5, f.rep_sym_address)
        u32(9, f.rep_sym_size)
        u32(13, f.rep_sym_access)
    elseif name == "KsxSourceOfAddress" or name == "KsxReadSelection" then
        u32(5, f.rep_line)
        local range, text = text_at(msg, 9)
        if range then tree:add(f.rep_file, range, text) end
    else
        tree:add(f.rep_fields, msg(REP_FIELDS))
    end
end

-- First pass over a request or reply packet: is it the first of its message, is a packet missing
-- before it, and is the message complete with it.
local function follow_stream(pinfo, tvb, ptype, number, flag)
    local key = endpoint(pinfo.src, pinfo.src_port) .. ">" .. endpoint(pinfo.dst, pinfo.dst_port)
    local s = streams[key]
    local info = { first = true }
    if s and s.flag ~= 0 then
        -- The previous packet said more follows.
        if number == (s.number + 1) % 65536 then
            info.first = false
        else
            info.gap = true
        end
    end
    if info.first then
        s = { bytes = ByteArray.new(), packets = 0, first_frame = pinfo.number, whole = true }
        streams[key] = s
    end
    s.number, s.flag = number, flag
    s.bytes:append(tvb(HEADER):bytes())
    s.packets = s.packets + 1
    info.first_frame = s.first_frame
    if flag == 0 and s.packets > 1 then
        info.message = s.bytes
        info.packets = s.packets
    end
    return info
end

local function client_key(pinfo, ptype)
    if ptype == PKT_REQUEST then return endpoint(pinfo.src, pinfo.src_port) end
    return endpoint(pinfo.dst, pinfo.dst_port)
end

local function dissect_message_packet(tvb, pinfo, tree, ptype, number, flag)
    local flags = ptype == PKT_REPLY and reply_flags or request_flags
    local info = frames[pinfo.number]
    if not pinfo.visited or not info then
        info = follow_stream(pinfo, tvb, ptype, number, flag)
        frames[pinfo.number] = info
    end
    local kind = ptype == PKT_REQUEST and "Request" or "Reply"
    local summary = kind .. " #" .. number .. ", " .. (flags[flag] or ("flag " .. flag))
    tree:append_text(", " .. summary)

    local body = tvb(HEADER)
    local minimum = ptype == PKT_REQUEST and REQ_PARAMS or REP_FIELDS
    if not info.first or body:len() < minimum then
        tree:add(f.fragment, body)
        if not info.first then
            tree:add(f.continuation, true):set_generated()
            tree:add(f.message_first, info.first_frame):set_generated()
        end
        if info.gap then tree:add_proto_expert_info(e.missing) end
        pinfo.cols.info:set(summary .. (info.first and "" or " (continued)"))
    else
        local msg = body:tvb()
        local header = tree:add(body, kind .. " message")
        if ptype == PKT_REQUEST then
            local name, id, command, sub = add_request_header(header, msg)
            if not pinfo.visited then
                local client = client_key(pinfo, ptype)
                requests[client] = requests[client] or {}
                requests[client][id] = { frame = pinfo.number, command = command, sub = sub, name = name }
            end
            if not info.message then add_request_parameters(header, msg, name) end
            pinfo.cols.info:set(string.format("%s, id %d, %s", name or "unknown call", id, summary))
        else
            local status, id, status_item = add_reply_header(header, msg)
            if not pinfo.visited then
                local asked = requests[client_key(pinfo, ptype)]
                info.request = asked and asked[id]
            end
            local name = info.request and info.request.name
            if info.request then
                header:add(f.rep_request, info.request.frame):set_generated()
                if name then header:add(f.req_call, name):set_generated() end
            end
            if status == STATUS_BUSY then status_item:add_proto_expert_info(e.busy) end
            if not info.message and status ~= STATUS_BUSY then add_reply_fields(header, msg, name) end
            pinfo.cols.info:set(string.format("%s, id %d, status %d, %s", name and ("Reply to " .. name) or "Reply",
                id, status, summary))
        end
    end

    if info.message then
        -- The last packet: the whole message, put together.
        local whole = info.message:tvb(kind .. " message")
        local item = tree:add(f.message, whole())
        item:add(f.message_length, whole:len()):set_generated()
        item:add(f.message_packets, info.packets):set_generated()
        item:add(f.message_first, info.first_frame):set_generated()
        local first = frames[info.first_frame]
        if whole:len() >= minimum and first and first.first then
            if ptype == PKT_REQUEST then
                local name = add_request_header(item, whole)
                add_request_parameters(item, whole, name)
            else
                local status = add_reply_header(item, whole)
                local request = first.request
                if request then
                    item:add(f.rep_request, request.frame):set_generated()
                    if request.name then item:add(f.req_call, request.name):set_generated() end
                end
                if status ~= STATUS_BUSY then add_reply_fields(item, whole, request and request.name) end
            end
        end
        pinfo.cols.info:append(string.format(" (message of %d bytes in %d packets)", whole:len(), info.packets))
    end
end

-- ---- Packets ----------------------------------------------------------------------------------

local function dissect_control(tvb, pinfo, tree, ptype, number)
    local len = tvb:len()
    local name = packet_types[ptype]
    local needs_magic = ptype ~= PKT_RESYNC and ptype ~= PKT_NOTIFY
    if len < CONTROL then
        if needs_magic or ptype == PKT_CONNECT_OK then tree:add_proto_expert_info(e.short) end
        if len > HEADER then tree:add(f.unexamined, tvb(HEADER)) end
        return
    end
    if ptype == PKT_CONNECT then
        tree:add_le(f.peer_port, tvb(4, 2))
        tree:add_le(f.local_port, tvb(6, 2))
        tree:add(f.packet_length, len):set_generated()
    elseif ptype == PKT_CONNECT_REFUSED then
        tree:add(f.holder, tvb(4, 4))
        local holder = tostring(tvb(4, 4):ipv4())
        local text = holders[holder] or ("KESTRIX already in use by " .. holder)
        tree:add(f.holder_text, tvb(4, 4), text)
        pinfo.cols.info:append(": " .. text)
    elseif ptype == PKT_CONNECT_OK then
        tree:add(f.unexamined, tvb(4, 4))
        tree:add(f.packet_length, len):set_generated()
        pinfo.cols.info:append(", packet length " .. len)
    else
        tree:add(f.unexamined, tvb(4, 4))
    end
    if has_magic(tvb) then
        tree:add(f.magic, tvb(8, 8), "KESTRIX")
    elseif needs_magic then
        tree:add(f.unexamined, tvb(8, 8)):add_proto_expert_info(e.no_magic)
    else
        tree:add(f.unexamined, tvb(8, 8))
    end
    if len > CONTROL then tree:add(f.padding, tvb(CONTROL)) end
end

function kestrix.dissector(tvb, pinfo, tree)
    local len = tvb:len()
    if len < 1 then return 0 end
    pinfo.cols.protocol:set("KESTRIX")
    local root = tree:add(kestrix, tvb(), "KESTRIX remote calls")
    local ptype = tvb(0, 1):uint()
    local item = root:add(f.type, tvb(0, 1))
    local name = packet_types[ptype]
    if not name then
        item:add_proto_expert_info(e.unknown_type)
        pinfo.cols.info:set(string.format("Unknown packet type 0x%02x", ptype))
        return len
    end
    root:append_text(": " .. name)
    pinfo.cols.info:set(name)
    if len < HEADER then
        root:add_proto_expert_info(e.short)
        return len
    end
    local flag = tvb(1, 1):uint()
    local number = tvb(2, 2):le_uint()
    local flag_item = root:add(f.flag, tvb(1, 1))
    if ptype == PKT_REPLY then
        flag_item:append_text(" (" .. (reply_flags[flag] or "?") .. ")")
    elseif ptype == PKT_REQUEST then
        flag_item:append_text(" (" .. (request_flags[flag] or "?") .. ")")
    elseif ptype == PKT_SYNC_CONFIRM then
        root:add(f.handshake, tvb(1, 1)):set_generated()
    elseif ptype == PKT_NOTIFY and flag == 0 then
        root:add(f.notification, true):set_generated()
    end
    root:add_le(f.number, tvb(2, 2))
    if ptype ~= PKT_REPLY and ptype ~= PKT_REQUEST then pinfo.cols.info:append(" #" .. number) end

    if ptype == PKT_REPLY or ptype == PKT_REQUEST then
        if len <= HEADER then
            root:add_proto_expert_info(e.short)
            return len
        end
        dissect_message_packet(tvb, pinfo, root, ptype, number, flag)
    else
        dissect_control(tvb, pinfo, root, ptype, number)
    end
    return len
end

-- ---- Registration -----------------------------------------------------------------------------

local udp_port = DissectorTable.get("udp.port")
local registered_port = kestrix.prefs.port
udp_port:add(registered_port, kestrix)

function kestrix.prefs_changed()
    if kestrix.prefs.port ~= registered_port then
        if registered_port ~= 0 then udp_port:remove(registered_port, kestrix) end
        registered_port = kestrix.prefs.port
        if registered_port ~= 0 then udp_port:add(registered_port, kestrix) end
    end
end

-- On other ports: control packets with the magic, and from then on the rest of their conversation.
local function heuristic(tvb, pinfo, tree)
    if not has_magic(tvb) or not packet_types[tvb(0, 1):uint()] then return false end
    kestrix.dissector(tvb, pinfo, tree)
    if not pinfo.visited then pcall(function() pinfo.conversation = kestrix end) end
    return true
end
kestrix:register_heuristic("udp", heuristic)
