#!/usr/bin/env python3
"""The unsigned 10-item NFC-e (infNFe) that the load benchmarks send, on standard output.

It has no dhEmi: the service stamps the moment it signs, so that a note sent minutes into a run
is still inside the authority's emission window."""
import sys

det = "".join(
    f'<det nItem="{i}"><prod><cProd>{i:05}</cProd><cEAN>SEM GTIN</cEAN><xProd>PRODUTO DE TESTE NUMERO {i}</xProd>'
    '<NCM>21011110</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>10.00</vUnCom>'
    '<vProd>10.00</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib><qTrib>1.0000</qTrib>'
    '<vUnTrib>10.00</vUnTrib><indTot>1</indTot></prod><imposto><vTotTrib>1.50</vTotTrib><ICMS><ICMSSN102>'
    '<orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS><PIS><PISOutr><CST>99</CST><vBC>0.00</vBC>'
    '<pPIS>0.0000</pPIS><vPIS>0.00</vPIS></PISOutr></PIS><COFINS><COFINSOutr><CST>99</CST><vBC>0.00</vBC>'
    '<pCOFINS>0.0000</pCOFINS><vCOFINS>0.00</vCOFINS></COFINSOutr></COFINS></imposto></det>' for i in range(1, 11))
nota = ('<infNFe Id="NFe41240312345678000195650010000001231123456789" versao="4.00"><ide><cUF>41</cUF>'
        '<cNF>12345678</cNF><natOp>VENDA</natOp><mod>65</mod><serie>1</serie><nNF>123</nNF>'
        '<tpNF>1</tpNF><idDest>1</idDest><cMunFG>4106902</cMunFG>'
        '<tpImp>4</tpImp><tpEmis>1</tpEmis><cDV>9</cDV><tpAmb>2</tpAmb><finNFe>1</finNFe><indFinal>1</indFinal>'
        '<indPres>1</indPres><procEmi>0</procEmi><verProc>Tucano</verProc></ide><emit><CNPJ>12345678000195</CNPJ>'
        '<xNome>EMPRESA TESTE LTDA</xNome><enderEmit><xLgr>RUA DAS FLORES</xLgr><nro>100</nro>'
        '<xBairro>CENTRO</xBairro><cMun>4106902</cMun><xMun>CURITIBA</xMun><UF>PR</UF><CEP>80000000</CEP>'
        '</enderEmit><IE>1234567890</IE><CRT>1</CRT></emit>' + det +
        '<total><ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vICMSDeson>0.00</vICMSDeson><vFCP>0.00</vFCP>'
        '<vBCST>0.00</vBCST><vST>0.00</vST><vFCPST>0.00</vFCPST><vFCPSTRet>0.00</vFCPSTRet><vProd>100.00</vProd>'
        '<vFrete>0.00</vFrete><vSeg>0.00</vSeg><vDesc>0.00</vDesc><vII>0.00</vII><vIPI>0.00</vIPI>'
        '<vIPIDevol>0.00</vIPIDevol><vPIS>0.00</vPIS><vCOFINS>0.00</vCOFINS><vOutro>0.00</vOutro>'
        '<vNF>100.00</vNF></ICMSTot></total><transp><modFrete>9</modFrete></transp><pag><detPag><tPag>01</tPag>'
        '<vPag>100.00</vPag></detPag></pag></infNFe>')
sys.stdout.write(nota)
