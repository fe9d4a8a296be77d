@MsgHeader

@MsgBody
