{ An outside reader and writer of property lists, built on Free Pascal's own
  stream classes. Used by the tests to check our bytes against another
  implementation of the same binary format.

    lumstreampeer dump FILE    prints one line per entry: Name=kind:value
    lumstreampeer dump64 FILE  the same for a file of base64 text (settings and job files)
    lumstreampeer write FILE   writes a property list of every shared kind }
program lumstreampeer;

{$mode objfpc}{$H+}

uses
  SysUtils, Classes, base64;

type
  TPeerKind = (stiOther, stiJob, stiJobRemote, stiJobTarget);

function Hex(const S: RawByteString): string;
var
  i: Integer;
begin
  Result := '';
  for i := 1 to Length(S) do
    Result := Result + IntToHex(Ord(S[i]), 2);
end;

function ValueText(R: TReader): string; forward;

function ListText(R: TReader): string;
begin
  R.ReadListBegin;
  Result := '(';
  while not R.EndOfList do
  begin
    if Result <> '(' then
      Result := Result + ',';
    Result := Result + ValueText(R);
  end;
  R.ReadListEnd;
  Result := Result + ')';
end;

function ValueText(R: TReader): string;
var
  FS: TFormatSettings;
  M: TMemoryStream;
  Member: string;
begin
  FS := DefaultFormatSettings;
  FS.DecimalSeparator := '.';
  case R.NextValue of
    vaList: Result := 'list:' + ListText(R);
    vaInt8, vaInt16, vaInt32: Result := 'int:' + IntToStr(R.ReadInteger);
    vaInt64: Result := 'int64:' + IntToStr(R.ReadInt64);
    vaExtended: Result := 'float:' + FloatToStrF(R.ReadFloat, ffGeneral, 15, 0, FS);
    vaSingle: Result := 'single:' + FloatToStrF(R.ReadSingle, ffGeneral, 7, 0, FS);
    vaDate: Result := 'date:' + FloatToStrF(R.ReadDate, ffGeneral, 15, 0, FS);
    vaCurrency: Result := 'currency:' + CurrToStr(R.ReadCurrency, FS);
    vaTrue, vaFalse: Result := 'bool:' + BoolToStr(R.ReadBoolean, 'True', 'False');
    vaIdent, vaNil, vaNull: Result := 'ident:' + R.ReadIdent;
    vaString, vaLString, vaWString, vaUTF8String:
      Result := 'text:' + Hex(UTF8Encode(R.ReadUnicodeString));
    vaBinary:
      begin
        R.ReadValue;
        M := TMemoryStream.Create;
        try
          R.Driver.ReadBinary(M);
          SetLength(Member, M.Size);
          if M.Size > 0 then
            Move(M.Memory^, Member[1], M.Size);
          Result := 'binary:' + Hex(Member);
        finally
          M.Free;
        end;
      end;
    vaSet:
      begin
        R.ReadValue;
        Result := 'set:';
        repeat
          Member := R.Driver.ReadStr;
          if Member <> '' then
          begin
            if Result <> 'set:' then
              Result := Result + ',';
            Result := Result + Member;
          end;
        until Member = '';
      end;
  else
    raise Exception.Create('unexpected value type ' + IntToStr(Ord(R.NextValue)));
  end;
end;

procedure Dump(const FileName: string);
var
  F: TFileStream;
  R: TReader;
  Name: string;
begin
  F := TFileStream.Create(FileName, fmOpenRead);
  R := TReader.Create(F, 4096);
  try
    R.ReadListBegin;
    while not R.EndOfList do
    begin
      Name := R.Driver.BeginProperty;
      WriteLn(Name, '=', ValueText(R));
    end;
    R.ReadListEnd;
  finally
    R.Free;
    F.Free;
  end;
end;

{ Decodes the base64 text of FileName (line breaks and other bytes outside the
  alphabet are left out) into a temporary file and dumps that. }
procedure Dump64(const FileName: string);
var
  F: TFileStream;
  Text, Clean, Bytes, Temp: RawByteString;
  i: Integer;
begin
  F := TFileStream.Create(FileName, fmOpenRead);
  try
    SetLength(Text, F.Size);
    if F.Size > 0 then
      F.ReadBuffer(Text[1], F.Size);
  finally
    F.Free;
  end;
  Clean := '';
  for i := 1 to Length(Text) do
    if Text[i] in ['A'..'Z', 'a'..'z', '0'..'9', '+', '/', '='] then
      Clean := Clean + Text[i];
  Bytes := DecodeStringBase64(Clean, True);
  Temp := FileName + '.peer.bin';
  F := TFileStream.Create(Temp, fmCreate);
  try
    if Length(Bytes) > 0 then
      F.WriteBuffer(Bytes[1], Length(Bytes));
  finally
    F.Free;
  end;
  try
    Dump(Temp);
  finally
    DeleteFile(Temp);
  end;
end;

procedure WriteSample(const FileName: string);
var
  F: TFileStream;
  W: TWriter;
  Kinds: set of TPeerKind;
  Blob: array[0..2] of Byte = (0, 255, 16);
begin
  F := TFileStream.Create(FileName, fmCreate);
  W := TWriter.Create(F, 4096);
  try
    W.WriteListBegin;
    W.Driver.BeginProperty('Small');      W.WriteInteger(LongInt(100));
    W.Driver.BeginProperty('Medium');     W.WriteInteger(LongInt(1000));
    W.Driver.BeginProperty('Large');      W.WriteInteger(LongInt(100000));
    W.Driver.BeginProperty('Negative');   W.WriteInteger(LongInt(-129));
    W.Driver.BeginProperty('Huge');       W.WriteInteger(Int64(5000000000));
    W.Driver.BeginProperty('Flag');       W.WriteBoolean(True);
    W.Driver.BeginProperty('Off');        W.WriteBoolean(False);
    W.Driver.BeginProperty('Status');     W.WriteIdent('ssRenamed');
    Kinds := [stiJob, stiJobTarget];
    W.Driver.BeginProperty('Kinds');      W.WriteSet(LongInt(Kinds), TypeInfo(TPeerKind));
    W.Driver.BeginProperty('Short');      W.WriteString('abc');
    W.Driver.BeginProperty('Long');       W.WriteString(StringOfChar('x', 300));
    W.Driver.BeginProperty('Wide');       W.WriteWideString(WideString(UTF8Decode('Zo' + #$C3#$AB)));
    W.Driver.BeginProperty('Ratio');      W.WriteFloat(1.5);
    W.Driver.BeginProperty('When');       W.WriteDate(42000.5);
    W.Driver.BeginProperty('Lines.Strings');
    W.WriteListBegin;
    W.WriteString('one');
    W.WriteString('two');
    W.WriteListEnd;
    W.Driver.BeginProperty('Unknown');    W.WriteSingle(2.5);
    W.Driver.BeginProperty('Money');      W.WriteCurrency(12.3456);
    W.Driver.BeginProperty('Blob');       W.Driver.WriteBinary(Blob, 3);
    W.Driver.BeginProperty('Sub.Inner');  W.WriteInteger(LongInt(7));
    W.WriteListEnd;
  finally
    W.Free;
    F.Free;
  end;
end;

begin
  if (ParamCount = 2) and (ParamStr(1) = 'dump') then
    Dump(ParamStr(2))
  else if (ParamCount = 2) and (ParamStr(1) = 'dump64') then
    Dump64(ParamStr(2))
  else if (ParamCount = 2) and (ParamStr(1) = 'write') then
    WriteSample(ParamStr(2))
  else
  begin
    WriteLn(StdErr, 'usage: lumstreampeer dump|dump64|write FILE');
    Halt(2);
  end;
end.
