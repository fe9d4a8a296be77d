Hello @FromName,

your message to @ToName at @ToAddr could not be delivered: that address
is not listed in the nodelist of this hub (@Nodelists), so it was not
sent on. This is the message:

@MsgHeader

@MsgBody

@Tearline
@Origin
